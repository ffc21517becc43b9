#include "daemon/tunnel/tunnel_service.hpp"

#include <future>
#include <list>
#include <map>
#include <thread>

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "daemon/server/message_stream.hpp"
#include "tunnel/endpoint.hpp"
#include "tunnel/locked_executor.hpp"
#include "tunnel/pump.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"

namespace vesk::daemon {
namespace {

namespace asio = boost::asio;
using tunnel::TunnelMessage;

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

// What the service shares with its streams: how they reach the server, and
// how many live, so that the service's thread outlasts every one of them.
struct Shared {
    std::shared_ptr<tunnel::ExecutorLock> lock = std::make_shared<tunnel::ExecutorLock>();
    std::function<bool(std::shared_ptr<MessageStream>, const std::string&)> attach;
    std::size_t unauthenticated_max_bytes = 64 * 1024;
    std::shared_ptr<PendingTunnels> pending;
    std::atomic<std::size_t> live{0};
};

// One tunnel stream, served by this daemon's server as a client of its own.
class TunnelStream : public MessageStream {
public:
    TunnelStream(asio::any_io_executor ex, std::unique_ptr<tunnel::TunnelSocket> socket,
                 std::weak_ptr<tunnel::QuicConnection> conn, std::shared_ptr<PendingPlace> place,
                 std::shared_ptr<Shared> shared)
        : ex_(std::move(ex)),
          lock_(shared->lock),
          socket_(std::move(socket)),
          conn_(std::move(conn)),
          place_(std::move(place)),
          shared_(std::move(shared)) {
        ++shared_->live;
    }
    ~TunnelStream() override {
        socket_.reset();
        --shared_->live;
    }

    asio::any_io_executor executor() const override { return ex_; }

    asio::awaitable<std::optional<StreamMessage>> next() override {
        while (!cut_) {
            auto item = co_await socket_->next();
            if (!item || std::holds_alternative<tunnel::IoError>(*item)) break;
            auto& m = std::get<TunnelMessage>(*item);
            if (m.kind == TunnelMessage::Kind::close) break;
            if (m.kind != TunnelMessage::Kind::text && m.kind != TunnelMessage::Kind::binary) continue;
            co_return StreamMessage{.text = m.kind == TunnelMessage::Kind::text, .data = std::move(m.data)};
        }
        co_return std::nullopt;
    }

    asio::awaitable<bool> send(StreamMessage message) override {
        if (cut_ || finished_) co_return false;
        TunnelMessage m{message.text ? TunnelMessage::Kind::text : TunnelMessage::Kind::binary, std::move(message.data)};
        auto sent = co_await socket_->send(m);
        co_return !std::holds_alternative<tunnel::IoError>(sent);
    }

    // Under the tunnel thread's lock, taken only if free: a thread busy there
    // sends it itself soon, with no wake-up to spare.
    bool try_send_now(const StreamMessage& message) override {
        std::unique_lock lock(*lock_, std::try_to_lock);
        if (!lock || cut_ || finished_) return false;
        TunnelMessage m{message.text ? TunnelMessage::Kind::text : TunnelMessage::Kind::binary, message.data};
        return socket_->try_send_now(m);
    }

    asio::awaitable<void> finish() override {
        if (cut_ || std::exchange(finished_, true)) co_return;
        TunnelMessage close{TunnelMessage::Kind::close, {}};
        (void)co_await socket_->send(close);
        socket_->close_sink();
    }

    // One stream per connection: closing the connection wakes whatever
    // waits on the stream, here or in the pump.
    void cut() override {
        if (std::exchange(cut_, true)) return;
        place_.reset();
        socket_->close_sink();
        if (auto c = conn_.lock()) c->close();
    }

    // Its stream is no longer bounded, and it no longer counts among those
    // waiting.
    void let_in() override {
        socket_->lift_inbound_budget();
        place_.reset();
    }

private:
    asio::any_io_executor ex_;
    std::shared_ptr<tunnel::ExecutorLock> lock_;  // what every task of `ex_` runs under
    std::unique_ptr<tunnel::TunnelSocket> socket_;
    std::weak_ptr<tunnel::QuicConnection> conn_;
    std::shared_ptr<PendingPlace> place_;  // until the client is let in
    std::shared_ptr<Shared> shared_;
    bool cut_ = false;
    bool finished_ = false;
};

asio::awaitable<void> serve(std::shared_ptr<tunnel::QuicConnection> conn, std::shared_ptr<Shared> shared) {
    auto ex = co_await asio::this_coro::executor;
    // Counted from the handshake: a connection that opens no stream waits too.
    auto place = std::make_shared<PendingPlace>();
    place->owner = shared->pending;
    place->peer = conn->peer().to_text();
    // Closing the connection wakes whatever waits on it, here or in the pump.
    place->cut = [weak = std::weak_ptr(conn)] {
        if (auto c = weak.lock()) c->close();
    };
    shared->pending->enter(*place);
    auto halves = co_await conn->accept_stream();
    if (!halves) co_return;
    auto socket = tunnel::spawn_tunnel_pump(ex, halves->reader, halves->writer,
                                            {.inbound_budget = shared->unauthenticated_max_bytes});
    auto address = fmt::format("tunnel:{}", place->peer);
    // The server may let go of it on a thread of its own; its pump and its
    // place belong to this one.
    std::shared_ptr<TunnelStream> stream(new TunnelStream(ex, std::move(socket), conn, std::move(place), shared),
                                         [ex](TunnelStream* s) { asio::dispatch(ex, [s] { delete s; }); });
    conn.reset();
    if (!shared->attach(stream, address)) stream->cut();
}

asio::awaitable<void> accept_loop(std::shared_ptr<tunnel::Endpoint> ep, std::shared_ptr<Shared> shared) {
    for (;;) {
        auto conn = co_await ep->accept();
        if (!conn) co_return;
        // At debug: anyone can make a key, and each connection would write a line.
        logger()->debug("tunnel: connection from endpoint {}", (*conn)->peer().to_text());
        // The executor first: g++ 12 may destroy temporaries made in the same
        // expression as a co_await twice.
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, serve(std::move(*conn), shared), asio::detached);
    }
}

}  // namespace

struct TunnelService::Impl {
    TunnelServiceOptions options;
    tunnel::SecretKey key;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::shared_ptr<tunnel::Endpoint> endpoint;  // the io thread's
    std::atomic<bool> on{false};

    // Everything of the tunnel runs here: on the io thread, under the lock
    // that lets a handler's thread write its answer itself.
    asio::any_io_executor executor() { return tunnel::LockedExecutor(io.get_executor(), shared->lock); }

    // Runs `f` on the io thread and waits for it.
    template <class F>
    auto on_io(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(executor(), [&task] { task(); });
        return result.get();
    }
};

TunnelService::TunnelService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TunnelService::~TunnelService() {
    disable();
    // The server's connections over the streams run on this thread: it runs
    // until they have seen their streams end.
    for (int i = 0; i < 200 && impl_->shared->live.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    impl_->work.reset();
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<TunnelService>> TunnelService::create(TunnelServiceOptions options) {
    VESK_TRY(auto key, tunnel::SecretKey::load_or_create(options.key_path));
    VESK_TRY(auto relay, tunnel::parse_relay_url(options.relay_url));
    (void)relay;
    if (!options.attach) return fail("the tunnel has no server to hand its streams to");
    auto impl = std::make_unique<Impl>();
    impl->shared->attach = options.attach;
    impl->shared->unauthenticated_max_bytes = options.unauthenticated_max_bytes;
    impl->shared->pending = std::make_shared<PendingTunnels>(std::max<std::size_t>(1, options.max_unauthenticated),
                                                             std::max<std::size_t>(1, options.max_unauthenticated_per_peer));
    impl->options = std::move(options);
    impl->key = std::move(key);
    impl->thread = std::thread([io = &impl->io] {
        ::pthread_setname_np(::pthread_self(), "veskd-tunnel");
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
        auto ep = tunnel::Endpoint::bind(i.executor(), std::move(o));
        if (!ep) return fail(ep.error());
        i.endpoint = *ep;
        asio::co_spawn(i.executor(), accept_loop(i.endpoint, i.shared), asio::detached);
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
