// The app's side of the relay tunnel: its one dialer endpoint, and a daemon
// reached by endpoint id through the relay, authenticated like a WebSocket.
#include "app/core/tunnel_dialer.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tunnel/endpoint.hpp"
#include "tunnel/pump.hpp"
#include "util/env.hpp"

namespace vesk::app {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using tunnel::TunnelMessage;

ConnectFailure failure(Error e) { return ConnectFailure{std::move(e), std::nullopt}; }
ConnectFailure failure(std::string text) { return failure(Error(std::move(text))); }

// A tunnel pump seen as a WebSocket: one sender and one receiver at a time.
class TunnelWsSocket final : public WsSocket {
public:
    explicit TunnelWsSocket(std::unique_ptr<tunnel::TunnelSocket> socket) : socket_(std::move(socket)) {}

    Task<Status> send(WsMessage message) override {
        if (!socket_) co_return fail(std::string(tunnel::tunnel_closed_text));
        TunnelMessage m{static_cast<TunnelMessage::Kind>(message.kind), std::move(message.data)};
        auto sent = co_await socket_->send(m);
        if (auto* e = std::get_if<tunnel::IoError>(&sent)) {
            open_ = false;
            co_return fail(e->message);
        }
        co_return Status{};
    }

    Task<Result<std::optional<WsMessage>>> receive() override {
        for (;;) {
            if (!socket_) co_return std::optional<WsMessage>();
            auto item = co_await socket_->next();
            if (!item) {
                open_ = false;
                co_return std::optional<WsMessage>();
            }
            if (auto* e = std::get_if<tunnel::IoError>(&*item)) {
                open_ = false;
                co_return fail(e->message);
            }
            auto& m = std::get<TunnelMessage>(*item);
            if (m.kind == TunnelMessage::Kind::ping || m.kind == TunnelMessage::Kind::pong) {
                // The pump has answered the ping already.
                if (control_) control_(m.kind == TunnelMessage::Kind::ping ? ControlFrame::ping : ControlFrame::pong);
                continue;
            }
            if (m.kind == TunnelMessage::Kind::close) open_ = false;
            co_return std::optional<WsMessage>(WsMessage{static_cast<WsMessage::Kind>(m.kind), std::move(m.data)});
        }
    }

    void on_control(std::function<void(ControlFrame)> handler) override { control_ = std::move(handler); }

    void close() override {
        open_ = false;
        if (socket_) socket_->close_sink();
    }
    bool tls_used() const override { return false; }
    bool is_open() const override { return open_; }

private:
    std::unique_ptr<tunnel::TunnelSocket> socket_;
    std::function<void(ControlFrame)> control_;
    bool open_ = true;
};

// The dialer endpoint of one core's runtime (tests start several cores in
// one process). It lives as a service of that runtime, so it ends when the
// runtime shuts down, while the sockets' own services are still there to
// take its sockets back.
class Dialer final : public net::execution_context::service {
public:
    using key_type = Dialer;
    static net::execution_context::id id;
    explicit Dialer(net::execution_context& context) : service(context) {}

    std::shared_ptr<tunnel::Endpoint> endpoint;
    bool creating = false;

private:
    void shutdown() override { endpoint.reset(); }
};
net::execution_context::id Dialer::id;

// `work` unless `limit` passes first (then none). By reference: g++ 12
// destroys a coroutine's by-value parameter twice.
template <class T>
Task<std::optional<T>> within(Task<T>& work, Millis limit) {
    auto ex = co_await net::this_coro::executor;
    net::steady_timer timer(ex, limit);
    auto guard = timer.async_wait(net::use_awaitable);
    auto both = std::move(work) || std::move(guard);
    auto r = co_await std::move(both);
    if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
    co_return std::nullopt;
}

Task<Result<std::shared_ptr<tunnel::Endpoint>>> bind_dialer_endpoint() {
    auto here = co_await net::this_coro::executor;
    auto& d = net::use_service<Dialer>(net::query(here, net::execution::context));
    while (d.creating && !d.endpoint) {
        auto ex = co_await net::this_coro::executor;
        net::steady_timer pause(ex, Millis(20));
        co_await pause.async_wait(net::use_awaitable);
    }
    if (d.endpoint) co_return d.endpoint;
    d.creating = true;
    struct Done {
        Dialer& d;
        ~Done() { d.creating = false; }
    } done{d};
    auto relay = tunnel::parse_relay_url(default_relay_url());
    if (!relay) {
        co_return fail(Error("failed to bind tunnel dialer endpoint",
                             {"invalid tunnel relay URL", relay.error().message()}));
    }
    tunnel::EndpointOptions o;
    o.relay_url = relay->url;
    o.accept = false;
    if (auto ca = env_text(env_var_prefixed("TUNNEL_RELAY_CA"))) o.relay_ca = *ca;
    if (env_text(env_var_prefixed("TUNNEL_DIRECT_PATH")) == std::optional<std::string>("0")) o.direct_path = false;
    auto ex = co_await net::this_coro::executor;
    auto ep = tunnel::Endpoint::bind(ex, std::move(o));
    if (!ep) {
        co_return fail(Error("failed to bind tunnel dialer endpoint",
                             {"binding the tunnel endpoint failed", ep.error().message()}));
    }
    d.endpoint = *ep;
    co_return d.endpoint;
}

}  // namespace

std::string default_relay_url() {
    if (auto url = env_text(env_var_prefixed("TUNNEL_RELAY_URL")); url && !url->empty()) return *url;
    return std::string(built_in_relay_url);
}

Task<ConnectOutcome> connect_tunnel(std::optional<std::string> client_name, std::string endpoint_text,
                                    std::string token, std::optional<std::string> relay_url, bool prefer_leader,
                                    const ConnectionTimes& times) {
    const Millis step = times.auth_send;  // each timed step has the same 8 s
    auto binding = bind_dialer_endpoint();
    auto bound = co_await within(binding, step);
    if (!bound) co_return std::unexpected(failure("tunnel endpoint bind timed out"));
    if (!*bound) co_return std::unexpected(failure(std::move(*bound).error()));
    auto endpoint = **bound;

    auto id = tunnel::parse_endpoint_id(endpoint_text);
    if (!id) co_return std::unexpected(failure(fmt::format("invalid tunnel endpoint id: {}", id.error().message())));
    auto relay = tunnel::parse_relay_url(relay_url.value_or(default_relay_url()));
    if (!relay) co_return std::unexpected(failure(Error("invalid tunnel relay URL", {relay.error().message()})));

    auto dialing = endpoint->connect(*id, *relay);
    auto connected = co_await within(dialing, step);
    if (!connected) co_return std::unexpected(failure("tunnel connect timed out"));
    if (!*connected) co_return std::unexpected(failure(Error("tunnel connect failed", {connected->error().report()})));
    auto connection = **connected;

    auto opening = connection->open_stream();
    auto opened = co_await within(opening, step);
    if (!opened) co_return std::unexpected(failure("tunnel stream open timed out"));
    if (!*opened) co_return std::unexpected(failure(Error("tunnel stream open failed", {opened->error().report()})));

    auto ex = co_await net::this_coro::executor;
    auto pump = tunnel::spawn_tunnel_pump(ex, (*opened)->reader, (*opened)->writer);
    connection.reset();  // the stream halves, held by the pump, keep the connection
    std::shared_ptr<WsSocket> socket = std::make_shared<TunnelWsSocket>(std::move(pump));

    auto authenticating = authenticate(socket, std::move(client_name), std::move(token), prefer_leader, times);
    auto authed = co_await within(authenticating, step);
    if (!authed) co_return std::unexpected(failure("tunnel auth timed out"));
    if (*authed) (*authed)->tunnel = true;
    co_return std::move(*authed);
}

}  // namespace vesk::app
