#include "daemon/server.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <map>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "util/log.hpp"

namespace vesk::daemon {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t http_header_limit_bytes = 16 * 1024;
constexpr auto tls_handshake_timeout = 10s;

const auto& logger() {
    static auto l = log::get("veskd::server");
    return l;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) out += fmt::format("\\u{:04x}", c);
                else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// One queued outgoing frame; a close marker ends the stream after what came before.
struct Outgoing {
    std::variant<std::string, SharedBytes, std::monostate> payload;
    std::size_t size() const {
        if (auto t = std::get_if<std::string>(&payload)) return t->size();
        if (auto b = std::get_if<SharedBytes>(&payload)) return (*b)->size();
        return 0;
    }
};

class ConnectionRegistry;

template <class NextLayer>
class WsConnection : public Connection, public std::enable_shared_from_this<WsConnection<NextLayer>> {
public:
    WsConnection(NextLayer&& next, const ServerOptions& options, std::string peer, ConnectionRegistry& registry)
        : ws_(std::move(next)),
          options_(options),
          id_(Uuid::random_v4().to_string()),
          peer_(std::move(peer)),
          wake_(ws_.get_executor()),
          watchdog_(ws_.get_executor()),
          registry_(registry) {}

    const ConnectionId& id() const override { return id_; }
    const std::string& peer_address() const override { return peer_; }
    bool authenticated() const override { return authenticated_; }

    void send_text(std::string text) override { push(Outgoing{std::move(text)}, false); }

    bool send_binary(SharedBytes frame) override {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (queued_binary_bytes_ + frame->size() > options_.output_budget_bytes) return false;
        queued_binary_bytes_ += frame->size();
        queued_bytes_ += frame->size();
        enqueue_locked(Outgoing{std::move(frame)});
        return true;
    }

    // The reader lifts the limits before its next read.
    void mark_authenticated() override { authenticated_ = true; }

    void close() override { push(Outgoing{std::monostate{}}, true); }

    // Kills the socket at once (server shutdown, or a misbehaving peer).
    void abort() {
        asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().close(ignored);
        });
    }

    asio::awaitable<void> run(http::request<http::string_body> request, std::shared_ptr<ConnectionHandler>& handler,
                              const HandlerFactory& factory);

private:
    void push(Outgoing item, bool is_close) {
        std::lock_guard lock(mutex_);
        if (closed_ || close_queued_) return;
        if (is_close) close_queued_ = true;
        queued_bytes_ += item.size();
        if (queued_bytes_ > options_.queue_hard_cap_bytes) {
            logger()->warn("connection {} from {}: {} bytes waiting, disconnecting", id_, peer_, queued_bytes_);
            queue_.clear();
            closed_ = true;
            abort();
            return;
        }
        enqueue_locked(std::move(item));
    }

    void enqueue_locked(Outgoing item) {
        queue_.push_back(std::move(item));
        if (writer_waiting_) {
            writer_waiting_ = false;
            asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->wake_.cancel(); });
        }
    }

    asio::awaitable<void> write_loop();
    asio::awaitable<void> watch_authentication();

    websocket::stream<NextLayer> ws_;
    const ServerOptions& options_;
    ConnectionId id_;
    std::string peer_;
    asio::steady_timer wake_;
    asio::steady_timer watchdog_;
    ConnectionRegistry& registry_;
    std::atomic<bool> authenticated_{false};

    std::mutex mutex_;
    std::deque<Outgoing> queue_;
    std::size_t queued_bytes_ = 0;
    std::size_t queued_binary_bytes_ = 0;
    bool writer_waiting_ = false;
    bool close_queued_ = false;
    bool closed_ = false;
};

// The live connections, so that stop() can end them.
class ConnectionRegistry {
public:
    void add(const void* key, std::function<void()> abort) {
        std::lock_guard lock(mutex_);
        aborts_[key] = std::move(abort);
    }
    void remove(const void* key) {
        std::lock_guard lock(mutex_);
        aborts_.erase(key);
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return aborts_.empty();
    }
    void abort_all() {
        std::map<const void*, std::function<void()>> all;
        {
            std::lock_guard lock(mutex_);
            all = aborts_;
        }
        for (auto& [key, abort] : all) abort();
    }

private:
    mutable std::mutex mutex_;
    std::map<const void*, std::function<void()>> aborts_;
};

template <class NextLayer>
asio::awaitable<void> WsConnection<NextLayer>::run(http::request<http::string_body> request,
                                                   std::shared_ptr<ConnectionHandler>& handler,
                                                   const HandlerFactory& factory) {
    auto self = this->shared_from_this();
    ws_.set_option(websocket::stream_base::timeout{
        .handshake_timeout = options_.unauthenticated_timeout,
        .idle_timeout = options_.idle_timeout,
        .keep_alive_pings = true,
    });
    ws_.read_message_max(options_.unauthenticated_max_bytes);
    ws_.auto_fragment(false);
    auto [accept_ec] = co_await ws_.async_accept(request, tuple_awaitable);
    if (accept_ec) co_return;

    registry_.add(self.get(), [weak = std::weak_ptr(self)] {
        if (auto s = weak.lock()) s->abort();
    });
    logger()->info("connection {} from {}", id_, peer_);
    handler = factory ? factory(self) : nullptr;
    if (!handler) {
        registry_.remove(self.get());
        co_return;
    }
    asio::co_spawn(ws_.get_executor(), write_loop(), asio::detached);
    asio::co_spawn(ws_.get_executor(), watch_authentication(), asio::detached);

    std::size_t unauthenticated_bytes = 0;
    bool limits_lifted = false;
    beast::flat_buffer buffer;
    for (;;) {
        if (authenticated_ && !limits_lifted) {
            ws_.read_message_max(options_.max_message_bytes);
            watchdog_.cancel();
            limits_lifted = true;
        }
        auto [ec, n] = co_await ws_.async_read(buffer, tuple_awaitable);
        if (ec) {
            if (ec != websocket::error::closed) logger()->debug("connection {}: {}", id_, ec.message());
            break;
        }
        if (!authenticated_) {
            unauthenticated_bytes += n;
            if (unauthenticated_bytes > options_.unauthenticated_max_bytes) {
                logger()->info("connection {} from {} sent too much before authenticating", id_, peer_);
                break;
            }
        }
        std::string message = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (ws_.got_text()) handler->on_text(std::move(message));
        else handler->on_binary(std::move(message));
    }
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }
    wake_.cancel();
    watchdog_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    registry_.remove(self.get());
    logger()->info("connection {} closed", id_);
    handler->on_closed();
}

// The one writer of the socket: one write outstanding at a time, frames in
// the order they were queued.
template <class NextLayer>
asio::awaitable<void> WsConnection<NextLayer>::write_loop() {
    auto self = this->shared_from_this();
    for (;;) {
        std::optional<Outgoing> item;
        {
            std::lock_guard lock(mutex_);
            if (closed_) co_return;
            if (queue_.empty()) {
                writer_waiting_ = true;
            } else {
                item = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (!item) {
            wake_.expires_at(asio::steady_timer::time_point::max());
            co_await wake_.async_wait(tuple_awaitable);
            continue;
        }
        beast::error_code ec;
        if (auto text = std::get_if<std::string>(&item->payload)) {
            ws_.text(true);
            std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(*text), tuple_awaitable);
        } else if (auto frame = std::get_if<SharedBytes>(&item->payload)) {
            ws_.binary(true);
            std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(**frame), tuple_awaitable);
        } else {
            std::tie(ec) = co_await ws_.async_close(websocket::close_code::normal, tuple_awaitable);
            co_return;
        }
        {
            std::lock_guard lock(mutex_);
            queued_bytes_ -= item->size();
            if (std::holds_alternative<SharedBytes>(item->payload)) queued_binary_bytes_ -= item->size();
        }
        if (ec) co_return;
    }
}

template <class NextLayer>
asio::awaitable<void> WsConnection<NextLayer>::watch_authentication() {
    auto self = this->shared_from_this();
    watchdog_.expires_after(options_.unauthenticated_timeout);
    auto [ec] = co_await watchdog_.async_wait(tuple_awaitable);
    if (ec || authenticated_) co_return;
    logger()->info("connection {} from {} did not authenticate in time", id_, peer_);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace

bool ConnectionSubscriber::offer_output(const SharedBytes& frame) {
    auto connection = connection_.lock();
    return connection && connection->send_binary(frame);
}

void ConnectionSubscriber::output_lagged(const Uuid& session, std::uint64_t last_seq) {
    if (on_lagged_) on_lagged_(session, last_seq);
}

struct Server::Impl {
    ServerOptions options;
    HandlerFactory factory;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    ConnectionRegistry registry;
    std::thread thread;
    std::atomic<bool> stopped{false};

    asio::awaitable<void> accept_loop() {
        for (;;) {
            tcp::socket socket(asio::make_strand(io));
            auto [ec] = co_await acceptor.async_accept(socket, tuple_awaitable);
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
                continue;
            }
            auto executor = socket.get_executor();
            asio::co_spawn(executor, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::error_code ec;
        auto remote = socket.remote_endpoint(ec);
        std::string peer = ec ? "unknown" : fmt::format("{}:{}", remote.address().to_string(), remote.port());
        socket.set_option(tcp::no_delay(true), ec);
        beast::tcp_stream stream(std::move(socket));
        if (!tls) {
            co_await serve_http(std::move(stream), std::move(peer));
            co_return;
        }
        if (!co_await starts_like_tls(stream)) co_return;
        beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), *tls);
        beast::get_lowest_layer(secure).expires_after(tls_handshake_timeout);
        auto [hs_ec] = co_await secure.async_handshake(ssl::stream_base::server, tuple_awaitable);
        if (hs_ec) {
            logger()->debug("TLS handshake with {} failed: {}", peer, hs_ec.message());
            co_return;
        }
        co_await serve_http(std::move(secure), std::move(peer));
    }

    // A plain-text request on the TLS-only port gets a TLS alert back, so a
    // client sees TLS bytes where it expected an HTTP status line and knows to
    // retry with TLS.
    asio::awaitable<bool> starts_like_tls(beast::tcp_stream& stream) {
        stream.expires_after(tls_handshake_timeout);
        unsigned char first = 0;
        auto [ec, n] = co_await stream.socket().async_receive(asio::buffer(&first, 1), tcp::socket::message_peek,
                                                              tuple_awaitable);
        if (ec || n == 0) co_return false;
        if (first == 0x16) co_return true;  // a TLS handshake record
        static const unsigned char protocol_version_alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};
        co_await asio::async_write(stream, asio::buffer(protocol_version_alert), tuple_awaitable);
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return false;
    }

    template <class Stream>
    asio::awaitable<void> respond(Stream& stream, http::status status, std::string body, std::string content_type) {
        http::response<http::string_body> res{status, 11};
        res.set(http::field::server, "veskd");
        res.set(http::field::content_type, content_type);
        res.keep_alive(false);
        res.body() = std::move(body);
        res.prepare_payload();
        co_await http::async_write(stream, res, tuple_awaitable);
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    template <class Stream>
    asio::awaitable<void> serve_http(Stream stream, std::string peer) {
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.header_limit(http_header_limit_bytes);
        parser.body_limit(options.unauthenticated_max_bytes);
        beast::get_lowest_layer(stream).expires_after(options.unauthenticated_timeout);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
        if (ec) co_return;
        auto request = parser.release();
        auto path = path_of(request.target());

        if (websocket::is_upgrade(request)) {
            if (path != "/ws") {
                co_await respond(stream, http::status::not_found, "not found\n", "text/plain");
                co_return;
            }
            // No browser page has business here: refusing any Origin blocks
            // cross-site WebSocket hijacking.
            if (request.find(http::field::origin) != request.end()) {
                logger()->warn("refused a WebSocket upgrade from {} that carried an Origin header", peer);
                co_await respond(stream, http::status::forbidden, "cross-origin requests are refused\n", "text/plain");
                co_return;
            }
            beast::get_lowest_layer(stream).expires_never();
            auto connection = std::make_shared<WsConnection<Stream>>(std::move(stream), options, std::move(peer), registry);
            std::shared_ptr<ConnectionHandler> handler;
            co_await connection->run(std::move(request), handler, factory);
            co_return;
        }
        if (request.method() == http::verb::get && path == "/identify") {
            auto body = fmt::format("{{\"name\":{},\"version\":{}}}", json_string(options.node_name),
                                    json_string(options.version));
            co_await respond(stream, http::status::ok, std::move(body), "application/json");
            co_return;
        }
        co_await respond(stream, http::status::not_found, "not found\n", "text/plain");
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

Result<std::unique_ptr<Server>> Server::start(ServerOptions options, HandlerFactory factory) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->factory = std::move(factory);
    const auto& o = impl->options;

    if (o.tls_cert || o.tls_key) {
        if (!o.tls_cert || !o.tls_key) return fail("TLS needs both a certificate and a key");
        impl->tls.emplace(ssl::context::tls_server);
        auto& ctx = *impl->tls;
        ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        beast::error_code ec;
        ctx.use_certificate_chain_file(o.tls_cert->string(), ec);
        if (ec) return fail(Error(ec.message()).wrap(fmt::format("loading the TLS certificate {}", o.tls_cert->string())));
        ctx.use_private_key_file(o.tls_key->string(), ssl::context::pem, ec);
        if (ec) return fail(Error(ec.message()).wrap(fmt::format("loading the TLS key {}", o.tls_key->string())));
    }

    beast::error_code ec;
    auto address = asio::ip::make_address(o.bind, ec);
    if (ec) return fail(fmt::format("bind address {} is not an IP address", o.bind));
    tcp::endpoint endpoint(address, o.port);
    auto& acceptor = impl->acceptor;
    auto where = [&] { return fmt::format("listening on {}:{}", o.bind, o.port); };
    if (acceptor.open(endpoint.protocol(), ec); ec) return fail(Error(ec.message()).wrap(where()));
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec); ec) return fail(Error(ec.message()).wrap(where()));
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail(Error(ec.message()).wrap(where()));

    asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
    auto* raw = impl.get();
    impl->thread = std::thread([raw] { raw->io.run(); });
    logger()->info("listening on {}:{}{}", o.bind, acceptor.local_endpoint().port(), impl->tls ? " (TLS only)" : "");
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void Server::stop() {
    if (!impl_ || impl_->stopped.exchange(true)) return;
    asio::post(impl_->io, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    impl_->registry.abort_all();
    // Give the connections a moment to see their sockets close and tell their handlers.
    for (int i = 0; i < 100 && !impl_->registry.empty(); ++i) std::this_thread::sleep_for(10ms);
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace vesk::daemon
