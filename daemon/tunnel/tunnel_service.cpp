#include "daemon/tunnel/tunnel_service.hpp"

#include <future>
#include <list>
#include <map>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "tunnel/endpoint.hpp"
#include "tunnel/pump.hpp"
#include "util/log.hpp"
#include "util/tls_client.hpp"
#include "util/threads.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using tunnel::TunnelMessage;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

const auto& logger() {
    static auto l = log::get("veskd::tunnel");
    return l;
}

class PendingTunnels;

// One tunnel connection's place among those not yet authenticated; it gives
// the place up when it goes, or once its client is let in.
struct PendingPlace {
    std::shared_ptr<PendingTunnels> owner;
    std::string peer;
    std::function<void()> cut;  // ends the connection when it must make room
    std::optional<std::list<PendingPlace*>::iterator> slot;
    ~PendingPlace() { leave(); }
    void leave();
};

// The tunnel connections whose clients have not authenticated yet, oldest
// first, counted in all and per endpoint id. A full cap ends the oldest
// under it rather than refuse the newcomer: anyone can make a key, so a
// flood of ids must not keep the owner of the token out. Used on the io
// thread only.
class PendingTunnels {
public:
    PendingTunnels(std::size_t total, std::size_t per_peer) : max_total_(total), max_per_peer_(per_peer) {}

    void enter(PendingPlace& place) {
        if (auto it = per_peer_.find(place.peer); it != per_peer_.end() && it->second >= max_per_peer_) {
            cut_oldest(&place.peer);
        }
        if (waiting_.size() >= max_total_) cut_oldest(nullptr);
        ++per_peer_[place.peer];
        place.slot = waiting_.insert(waiting_.end(), &place);
    }

    void erase(PendingPlace& place) {
        waiting_.erase(*place.slot);
        place.slot.reset();
        if (auto it = per_peer_.find(place.peer); it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
    }

    std::size_t size() const { return waiting_.size(); }

private:
    // The oldest of `peer` (of all when none).
    void cut_oldest(const std::string* peer) {
        auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](PendingPlace* p) { return !peer || p->peer == *peer; });
        if (it == waiting_.end()) return;
        auto* victim = *it;
        erase(*victim);
        logger()->debug("tunnel: a connection from endpoint {} made room for a newer one before it authenticated",
                        victim->peer);
        if (victim->cut) victim->cut();
    }

    std::size_t max_total_;
    std::size_t max_per_peer_;
    std::list<PendingPlace*> waiting_;
    std::map<std::string, std::size_t> per_peer_;
};

void PendingPlace::leave() {
    if (slot) owner->erase(*this);
}

// Whether `text` is this daemon's answer letting the client in.
bool lets_in(std::string_view text) {
    auto message = wire::parse_server_message(text);
    if (!message) return false;
    const auto* result = message->get<wire::msg::AuthResult>();
    return result && result->success;
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One tunnel stream joined to a loopback WebSocket of this daemon (over TLS
// when the daemon's port speaks only TLS).
template <class Ws>
struct Bridge : std::enable_shared_from_this<Bridge<Ws>> {
    template <class... Layers>
    Bridge(std::unique_ptr<tunnel::TunnelSocket> s, std::shared_ptr<PendingPlace> p, Layers&&... layers)
        : socket(std::move(s)), place(std::move(p)), peer(place->peer), ws(std::forward<Layers>(layers)...) {}
    ~Bridge() { forget_source(); }
    std::unique_ptr<tunnel::TunnelSocket> socket;
    std::shared_ptr<PendingPlace> place;  // until the client is let in
    std::string peer;                     // the endpoint id, as text
    Ws ws;
    bool over = false;
    // Where the loopback connection comes from, told to the server.
    std::shared_ptr<LocalPeers> local_peers;
    std::string source;

    // Binds the loopback socket before it connects and tells the server that
    // connections from there are this peer's.
    bool claim_source(const asio::ip::address& host, const std::shared_ptr<LocalPeers>& peers) {
        if (!peers) return true;
        auto& s = beast::get_lowest_layer(ws).socket();
        beast::error_code ec;
        s.open(host.is_v6() ? tcp::v6() : tcp::v4(), ec);
        if (!ec) s.bind(tcp::endpoint(host, 0), ec);
        if (ec) return false;
        auto from = s.local_endpoint(ec);
        if (ec) return false;
        local_peers = peers;
        source = fmt::format("{}:{}", from.address().to_string(), from.port());
        local_peers->add(source, fmt::format("tunnel:{}", peer));
        return true;
    }
    void forget_source() {
        if (local_peers) local_peers->remove(source);
        local_peers.reset();
    }

    // The daemon let the client in: its stream is no longer bounded, and it
    // no longer counts among those waiting.
    void let_in() {
        socket->lift_inbound_budget();
        place.reset();
    }

    void end() {
        if (over) return;
        over = true;
        forget_source();
        beast::error_code ec;
        beast::get_lowest_layer(ws).socket().close(ec);
        socket->close_sink();
    }

    // Daemon to client.
    asio::awaitable<void> from_daemon() {
        auto self = this->shared_from_this();
        beast::flat_buffer buffer;
        while (!over) {
            auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
            if (ec) break;
            auto data = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            if (place && ws.got_text() && lets_in(data)) let_in();
            TunnelMessage m{ws.got_text() ? TunnelMessage::Kind::text : TunnelMessage::Kind::binary, std::move(data)};
            auto sent = co_await socket->send(m);
            if (std::holds_alternative<tunnel::IoError>(sent)) break;
        }
        if (!over) {
            TunnelMessage close{TunnelMessage::Kind::close, {}};
            (void)co_await socket->send(close);
        }
        end();
    }

    // Client to daemon.
    asio::awaitable<void> from_client() {
        auto self = this->shared_from_this();
        while (!over) {
            auto item = co_await socket->next();
            if (!item || std::holds_alternative<tunnel::IoError>(*item)) break;
            auto& m = std::get<TunnelMessage>(*item);
            if (m.kind == TunnelMessage::Kind::close) break;
            if (m.kind != TunnelMessage::Kind::text && m.kind != TunnelMessage::Kind::binary) continue;
            ws.text(m.kind == TunnelMessage::Kind::text);
            auto [ec, n] = co_await ws.async_write(asio::buffer(m.data), use_tuple);
            if (ec) break;
        }
        end();
    }
};

// How the bridge reaches this daemon's port.
struct LocalPort {
    asio::ip::address host;
    std::uint16_t port = 0;
    std::shared_ptr<asio::ssl::context> tls;  // the daemon's port speaks only TLS
    std::size_t unauthenticated_max_bytes = 64 * 1024;
    std::shared_ptr<PendingTunnels> pending;
    std::shared_ptr<LocalPeers> local_peers;
};

template <class Ws>
asio::awaitable<void> run_bridge(std::shared_ptr<Bridge<Ws>> bridge, LocalPort at) {
    auto ex = co_await asio::this_coro::executor;
    auto port = at.port;
    tcp::endpoint local(at.host, port);
    if (!bridge->claim_source(at.host, at.local_peers)) {
        logger()->warn("tunnel: cannot open a socket to this daemon's port {}", port);
        co_return bridge->end();
    }
    auto [cec] = co_await beast::get_lowest_layer(bridge->ws).async_connect(local, use_tuple);
    if (cec) {
        logger()->warn("tunnel: cannot reach this daemon's port {}: {}", port, cec.message());
        co_return bridge->end();
    }
    if constexpr (std::is_same_v<Ws, TlsWs>) {
        auto [tec] = co_await bridge->ws.next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
        if (tec) {
            logger()->warn("tunnel: TLS to this daemon's port {} failed: {}", port, tec.message());
            co_return bridge->end();
        }
    }
    bridge->ws.read_message_max(0);
    auto [hec] = co_await bridge->ws.async_handshake("127.0.0.1", "/ws", use_tuple);
    if (hec) {
        logger()->warn("tunnel: the loopback WebSocket refused: {}", hec.message());
        co_return bridge->end();
    }
    asio::co_spawn(ex, bridge->from_daemon(), asio::detached);
    co_await bridge->from_client();
}

asio::awaitable<void> serve(std::shared_ptr<tunnel::QuicConnection> conn, LocalPort local) {
    auto ex = co_await asio::this_coro::executor;
    // Counted from the handshake: a connection that opens no stream waits too.
    auto place = std::make_shared<PendingPlace>();
    place->owner = local.pending;
    place->peer = conn->peer().to_text();
    // Closing the connection wakes whatever waits on it, here or in the pump.
    place->cut = [weak = std::weak_ptr(conn)] {
        if (auto c = weak.lock()) c->close();
    };
    local.pending->enter(*place);
    auto halves = co_await conn->accept_stream();
    if (!halves) co_return;
    auto socket = tunnel::spawn_tunnel_pump(ex, halves->reader, halves->writer,
                                            {.inbound_budget = local.unauthenticated_max_bytes});
    conn.reset();
    if (local.tls) {
        co_await run_bridge(std::make_shared<Bridge<TlsWs>>(std::move(socket), std::move(place), ex, *local.tls), local);
    } else {
        co_await run_bridge(std::make_shared<Bridge<PlainWs>>(std::move(socket), std::move(place), ex), local);
    }
}

asio::awaitable<void> accept_loop(std::shared_ptr<tunnel::Endpoint> ep, LocalPort port) {
    for (;;) {
        auto conn = co_await ep->accept();
        if (!conn) co_return;
        // At debug: anyone can make a key, and each connection would write a line.
        logger()->debug("tunnel: connection from endpoint {}", (*conn)->peer().to_text());
        // The executor first: g++ 12 may destroy temporaries made in the same
        // expression as a co_await twice.
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, serve(std::move(*conn), port), asio::detached);
    }
}

}  // namespace

struct TunnelService::Impl {
    TunnelServiceOptions options;
    tunnel::SecretKey key;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    LocalPort local;
    std::shared_ptr<tunnel::Endpoint> endpoint;  // the io thread's
    std::atomic<bool> on{false};

    // Runs `f` on the io thread and waits for it.
    template <class F>
    auto on_io(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }
};

TunnelService::TunnelService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TunnelService::~TunnelService() {
    disable();
    impl_->work.reset();
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<TunnelService>> TunnelService::create(TunnelServiceOptions options) {
    VESK_TRY(auto key, tunnel::SecretKey::load_or_create(options.key_path));
    VESK_TRY(auto relay, tunnel::parse_relay_url(options.relay_url));
    (void)relay;
    auto impl = std::make_unique<Impl>();
    boost::system::error_code ec;
    impl->local.host = asio::ip::make_address(bare_host(options.local_host), ec);
    if (ec) return fail(fmt::format("invalid listen address {} for the tunnel", options.local_host));
    impl->local.port = options.local_port;
    impl->local.unauthenticated_max_bytes = options.unauthenticated_max_bytes;
    impl->local.local_peers = options.local_peers;
    impl->local.pending = std::make_shared<PendingTunnels>(std::max<std::size_t>(1, options.max_unauthenticated),
                                                           std::max<std::size_t>(1, options.max_unauthenticated_per_peer));
    if (options.local_tls_cert) {
        impl->local.tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        VESK_TRY_STATUS(with_context(trust_only_certificate(impl->local.tls->native_handle(), options.local_tls_cert->string()),
                                     [] { return std::string("the tunnel's way to this daemon's TLS port"); }));
    }
    impl->options = std::move(options);
    impl->key = std::move(key);
    impl->thread = std::thread([io = &impl->io] {
        run_to_end([io] { io->run(); },
                   [](std::string_view what) { logger()->error("the tunnel's thread caught: {}", what); });
    });
    return std::unique_ptr<TunnelService>(new TunnelService(std::move(impl)));
}

Status TunnelService::enable() {
    return impl_->on_io([this]() -> Status {
        auto& i = *impl_;
        if (i.endpoint) return {};
        tunnel::EndpointOptions o;
        o.key = i.key;
        o.relay_url = i.options.relay_url;
        o.accept = true;
        o.relay_ca = i.options.relay_ca;
        o.direct_path = i.options.direct_path;
        auto ep = tunnel::Endpoint::bind(i.io.get_executor(), std::move(o));
        if (!ep) return fail(ep.error());
        i.endpoint = *ep;
        asio::co_spawn(i.io, accept_loop(i.endpoint, i.local), asio::detached);
        i.on = true;
        logger()->info("tunnel: endpoint {} on, relay {}", i.key.public_id().to_text(), i.options.relay_url);
        return {};
    });
}

void TunnelService::disable() {
    impl_->on_io([this] {
        auto& i = *impl_;
        if (!i.endpoint) return;
        i.endpoint->close();
        i.endpoint.reset();
        i.on = false;
        logger()->info("tunnel: endpoint off");
    });
}

bool TunnelService::enabled() const { return impl_->on; }
std::string TunnelService::endpoint_id() const { return impl_->key.public_id().to_text(); }
const std::string& TunnelService::relay_url() const { return impl_->options.relay_url; }

}  // namespace vesk::daemon
