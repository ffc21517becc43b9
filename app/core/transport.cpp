// The one translation unit of the core that sees Beast and OpenSSL.
#include "app/core/transport.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "app/core/pool_call.hpp"
#include "app/core/tailscale_names.hpp"
#include "util/log.hpp"
#include "util/tls_client.hpp"

namespace vesk::app {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using beast::error_code;

constexpr std::size_t max_message_bytes = 256 * 1024 * 1024;
constexpr int keepalive_idle_seconds = 30;
constexpr int keepalive_interval_seconds = 10;

auto logger() { return log::get("vesk_app_lib::ws::client"); }

bool is_end_of_stream(const error_code& ec) {
    // A reset is no end but a transport error: the page hears "connection lost".
    return ec == net::error::eof || ec == ssl::error::stream_truncated || ec == net::error::operation_aborted ||
           ec == net::error::bad_descriptor;
}

void set_socket_options(tcp::socket& socket) {
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    if (ec) logger()->debug("ws: failed to set TCP_NODELAY on client socket error={}", ec.message());
    socket.set_option(net::socket_base::keep_alive(true), ec);
    int idle = keepalive_idle_seconds;
    int interval = keepalive_interval_seconds;
    if (!ec && (::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
                ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0)) {
        ec = error_code(errno, boost::system::system_category());
    }
    if (ec) logger()->debug("ws: failed to set TCP keepalive on client socket error={}", ec.message());
}

// Closes the socket when a limit passes before the work it guards is done.
class Guard {
public:
    Guard(Executor ex, Millis limit, std::function<void()> on_expiry)
        : timer_(ex, limit), expired_(std::make_shared<bool>(false)) {
        timer_.async_wait([expired = expired_, on_expiry = std::move(on_expiry)](error_code ec) {
            if (ec) return;
            *expired = true;
            on_expiry();
        });
    }
    ~Guard() { timer_.cancel(); }
    bool expired() const { return *expired_; }

private:
    net::steady_timer timer_;
    std::shared_ptr<bool> expired_;  // the handler may run after the guard is gone
};

template <class Stream>
class BeastSocket final : public WsSocket, public std::enable_shared_from_this<BeastSocket<Stream>> {
public:
    template <class... Args>
    BeastSocket(bool tls, Millis write_limit, std::unique_ptr<ssl::context> context, Args&&... args)
        : context_(std::move(context)), ws_(std::forward<Args>(args)...), tls_(tls), write_limit_(write_limit) {
        ws_.read_message_max(max_message_bytes);
        ws_.auto_fragment(false);
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (!control_) return;
            if (kind == websocket::frame_type::ping) control_(ControlFrame::ping);
            if (kind == websocket::frame_type::pong) control_(ControlFrame::pong);
        });
    }
    ~BeastSocket() override { close(); }

    websocket::stream<Stream>& ws() { return ws_; }
    tcp::socket& tcp_socket() { return beast::get_lowest_layer(ws_); }

    Task<Status> send(WsMessage message) override {
        auto self = this->shared_from_this();
        std::weak_ptr<BeastSocket> weak = self;
        // Never a co_await inside a full expression that builds temporaries:
        // g++ 12 may destroy such temporaries twice (here: the lambda's
        // weak_ptr, which freed the socket under its owners).
        auto ex = co_await net::this_coro::executor;
        Guard guard(ex, write_limit_, [weak] {
            if (auto s = weak.lock()) s->close();
        });
        error_code ec;
        auto handler = net::redirect_error(net::use_awaitable, ec);
        switch (message.kind) {
            case WsMessage::Kind::text:
            case WsMessage::Kind::binary:
                ws_.text(message.kind == WsMessage::Kind::text);
                co_await ws_.async_write(net::buffer(message.data), handler);
                break;
            case WsMessage::Kind::ping:
                co_await ws_.async_ping(websocket::ping_data(message.data.substr(0, 125).c_str()), handler);
                break;
            case WsMessage::Kind::pong:
                co_await ws_.async_pong(websocket::ping_data(message.data.substr(0, 125).c_str()), handler);
                break;
            case WsMessage::Kind::close:
                co_await ws_.async_close(websocket::close_code::normal, handler);
                break;
        }
        if (guard.expired()) co_return fail(fmt::format("write timed out after {} ms", write_limit_.count()));
        if (ec) co_return fail(ec.message());
        co_return Status{};
    }

    Task<Result<std::optional<WsMessage>>> receive() override {
        auto self = this->shared_from_this();
        buffer_.clear();
        error_code ec;
        co_await ws_.async_read(buffer_, net::redirect_error(net::use_awaitable, ec));
        if (ec) ended_ = true;
        if (ec == websocket::error::closed) co_return std::optional<WsMessage>(WsMessage{WsMessage::Kind::close, {}});
        if (ec && (closed_ || is_end_of_stream(ec))) co_return std::optional<WsMessage>();
        if (ec) co_return fail(ec.message());
        auto kind = ws_.got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary;
        co_return std::optional<WsMessage>(WsMessage{kind, beast::buffers_to_string(buffer_.data())});
    }

    void on_control(std::function<void(ControlFrame)> handler) override { control_ = std::move(handler); }

    void close() override {
        closed_ = true;
        error_code ignored;
        tcp_socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcp_socket().close(ignored);
    }

    bool tls_used() const override { return tls_; }
    bool is_open() const override { return !closed_ && !ended_; }

private:
    std::unique_ptr<ssl::context> context_;  // outlives the stream built on it
    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    std::function<void(ControlFrame)> control_;
    bool tls_;
    bool closed_ = false;
    bool ended_ = false;  // the peer closed or the stream failed
    Millis write_limit_;
};

using PlainSocket = BeastSocket<tcp::socket>;
using TlsSocket = BeastSocket<ssl::stream<tcp::socket>>;

Task<error_code> connect_tcp(tcp::socket& socket, const std::string& host, std::uint16_t port) {
    error_code ec;
    tcp::resolver resolver(socket.get_executor());
    auto results =
        co_await resolver.async_resolve(bare_host(host), std::to_string(port), net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return ec;
    co_await net::async_connect(socket, results, net::redirect_error(net::use_awaitable, ec));
    co_return ec;
}

std::string host_header(const std::string& host, std::uint16_t port) { return fmt::format("{}:{}", host, port); }

// One scheme, within the attempt limit.
Task<Result<std::shared_ptr<WsSocket>>> open_one(const OpenRequest& r, bool tls) {
    // `r.host` is the host of this attempt: for wss, a tailnet address's MagicDNS name.
    auto ex = co_await net::this_coro::executor;
    std::shared_ptr<WsSocket> result;
    error_code ec;
    auto handler = net::redirect_error(net::use_awaitable, ec);
    if (tls) {
        auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
        if (auto configured = configure_tls_client(context->native_handle()); !configured) co_return fail(configured.error());
        auto* raw_context = context.get();
        auto socket = std::make_shared<TlsSocket>(true, r.write_limit, std::move(context), ex, *raw_context);
        if (auto expected = expect_tls_peer(socket->ws().next_layer().native_handle(), bare_host(r.host)); !expected) {
            co_return fail(expected.error());
        }
        Guard guard(ex, r.attempt_limit, [w = std::weak_ptr<TlsSocket>(socket)] {
            if (auto s = w.lock()) s->close();
        });
        ec = co_await connect_tcp(socket->tcp_socket(), r.host, r.port);
        if (!ec) set_socket_options(socket->tcp_socket());
        if (!ec) co_await socket->ws().next_layer().async_handshake(ssl::stream_base::client, handler);
        if (!ec) co_await socket->ws().async_handshake(host_header(r.host, r.port), "/ws", handler);
        if (guard.expired()) co_return fail("wss connect timed out");
        if (ec) co_return fail(ec.message());
        result = socket;
    } else {
        auto socket = std::make_shared<PlainSocket>(false, r.write_limit, nullptr, ex);
        Guard guard(ex, r.attempt_limit, [w = std::weak_ptr<PlainSocket>(socket)] {
            if (auto s = w.lock()) s->close();
        });
        ec = co_await connect_tcp(socket->tcp_socket(), r.host, r.port);
        if (!ec) set_socket_options(socket->tcp_socket());
        if (!ec) co_await socket->ws().async_handshake(host_header(r.host, r.port), "/ws", handler);
        if (guard.expired()) co_return fail("ws connect timed out");
        if (ec) co_return fail(ec.message());
        result = socket;
    }
    co_return result;
}

// The status fetch blocks (an HTTP request, a program run): it runs on a
// thread of its own, never on the core thread.
Task<std::optional<std::string>> magicdns_name(std::string address) {
    static auto* pool = new net::thread_pool(1);  // never destroyed: a lookup may outlive the app's end
    // Named before it is awaited: g++ 12 destroys an awaited temporary twice.
    std::function<std::optional<std::string>()> body = [address] { return tailscale::resolve_magicdns_name(address); };
    auto lookup = run_on_pool(*pool, std::move(body));
    std::optional<std::string> name = co_await std::move(lookup);
    co_return name;
}

}  // namespace

Task<Result<std::shared_ptr<WsSocket>>> open_websocket(OpenRequest request) {
    std::string tls_host = request.host;
    if (tailscale::is_tailnet_address(request.host)) {
        auto lookup = magicdns_name(request.host);
        std::optional<std::string> name = co_await std::move(lookup);
        if (name) {
            logger()->debug("ws: resolved tailscale ip {} to MagicDNS {} for TLS", request.host, *name);
            tls_host = *name;
        }
    }
    Error last("no connection attempt made");
    // Asking for TLS never falls back to a plain socket: a daemon that only
    // speaks plain ws must not be trusted with the token of a TLS profile.
    std::vector<bool> schemes = request.use_tls ? std::vector<bool>{true} : std::vector<bool>{false, true};
    for (bool tls : schemes) {
        const char* scheme = tls ? "wss" : "ws";
        OpenRequest attempt = request;
        if (tls) attempt.host = tls_host;
        auto url = fmt::format("{}://{}:{}/ws", scheme, attempt.host, attempt.port);
        logger()->info("ws: connecting to {}", url);
        auto opened = co_await open_one(attempt, tls);
        if (opened) {
            logger()->debug("ws: connected to {}", url);
            co_return opened;
        }
        if (opened.error().message().ends_with("connect timed out")) {
            logger()->debug("ws: {} connect to {}:{} timed out", scheme, request.host, request.port);
        } else {
            logger()->debug("ws: {} connect to {}:{} failed: {}", scheme, request.host, request.port,
                            opened.error().message());
        }
        last = std::move(opened).error();
    }
    co_return fail(std::move(last).wrap(
        fmt::format("failed to connect to daemon at {}:{} (tried {})", request.host, request.port,
                    request.use_tls ? "wss" : "ws and wss")));
}

}  // namespace vesk::app
