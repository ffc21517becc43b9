#pragma once
// The daemon's one port: WebSocket clients at /ws, GET /identify for
// discovery, 404 for everything else; TLS-only when a certificate is set.
// Below the message layer: a connection hands each text frame to its
// ConnectionHandler and sends what it is given, keeping the limits that hold
// before and after authentication. Beast and Asio stay in server.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/sessions/output.hpp"
#include "daemon/sessions/sessions.hpp"
#include "util/error.hpp"

namespace boost::asio {
class io_context;
}

namespace vesk::daemon {

// One client connection, as the message layer sees it. Safe to use from any
// thread, and to keep past the server's end (it then does nothing); frames
// go out in the order they were given.
class Connection {
public:
    virtual ~Connection() = default;
    // A fresh random identifier, also what auth_result reports to the client.
    virtual const ConnectionId& id() const = 0;
    virtual const std::string& peer_address() const = 0;
    // Queues one text frame. Text is not dropped; a client that lets its
    // queue grow past the hard cap is disconnected instead.
    virtual void send_text(std::string text) = 0;
    // Queues one text frame whose text other connections are sent as well:
    // shared, not copied. Not dropped, as send_text.
    virtual void send_shared_text(SharedBytes text) = 0;
    // Queues one binary frame; false (and the frame dropped) when the client
    // already has its whole output budget waiting, unless `past_budget`.
    virtual bool send_binary(SharedBytes frame, bool past_budget = false) = 0;
    // Calls `ready` once, under no lock, when the output waiting for the
    // client is down to half its budget (at once when it is already);
    // never once the connection has closed.
    virtual void when_output_drained(std::function<void()> ready) = 0;
    // Calls `done` once, under no lock, when everything queued for the
    // client so far has been written out, or once the connection has closed
    // or is closing: what must follow an answer (a restart) never waits on
    // a client that went away.
    virtual void when_output_settled(std::function<void()> done) = 0;
    // When the last frame went out to the client (a write finished), or the
    // connection was made.
    virtual std::chrono::steady_clock::time_point output_taken_at() const = 0;
    // Lifts the limits on size and time that hold before authentication.
    virtual void mark_authenticated() = 0;
    virtual bool authenticated() const = 0;
    // Sends the frames already queued, then closes.
    virtual void close() = 0;
    // The loop that reads and writes the connection, run by one thread:
    // what serves this connection alone (a link to another node) can run
    // there too, without a hand-over between threads. It ends with the server.
    virtual std::weak_ptr<boost::asio::io_context> network_loop() const { return {}; }
};

// The message layer's side of one connection. Calls come one at a time, in
// the order of the frames, on a worker thread (never the network thread, so
// a slow request holds up only its own connection).
class ConnectionHandler {
public:
    virtual ~ConnectionHandler() = default;
    virtual void on_text(std::string text) = 0;
    // Whether an authenticated request of `type` may be handled on the
    // network thread when none of the connection's earlier messages waits:
    // one that never blocks and is quick (a keystroke then skips a thread).
    virtual bool handles_inline(std::string_view /*type*/) const { return false; }
    // Whether a connection's first message, of `type`, may be handled on the
    // network thread: a sign-in whose check never blocks (a worker and back
    // cost it two thread hand-overs). The next message is read after it, under
    // the limits its outcome set, as after a worker handled it.
    virtual bool signs_in_inline(std::string_view /*type*/) const { return false; }
    // Offered the same way, before it goes to a worker: true when the
    // handler dealt with the request here, without blocking (one that only
    // goes on to another node over a link already open).
    virtual bool took_inline(std::string_view /*type*/, std::string_view /*text*/) { return false; }
    // Clients send no binary frames; the default ignores them.
    virtual void on_binary(std::string) {}
    // A message longer than its kind allows was dropped unread; `type` is
    // its type, empty when the message did not begin with one.
    virtual void on_oversized(const std::string& /*type*/, std::size_t /*limit_bytes*/) {}
    // Sent before the connection is cut for letting too much pile up (asked
    // once, when the handler is made); empty: cut without a word.
    virtual std::string overflow_notice() const { return {}; }
    // The last call: the socket is gone.
    virtual void on_closed() = 0;
};

class MessageStream;

using HandlerFactory = std::function<std::shared_ptr<ConnectionHandler>(std::shared_ptr<Connection>)>;

// Delivers session output to a connection, and tells `on_lagged` (the
// slow-client policy) when the connection fell behind and lost its
// subscription to a session.
class ConnectionSubscriber : public OutputSubscriber {
public:
    using LagHook = std::function<void(const Uuid& session, std::uint64_t last_seq)>;
    ConnectionSubscriber(std::weak_ptr<Connection> connection, LagHook on_lagged)
        : connection_(std::move(connection)), on_lagged_(std::move(on_lagged)) {}
    bool offer_output(const SharedBytes& frame, bool past_budget) override;
    bool notify_when_ready(std::function<void()> ready) override;
    std::optional<std::chrono::steady_clock::time_point> output_taken_at() const override;
    void output_lagged(const Uuid& session, std::uint64_t last_seq) override;

private:
    std::weak_ptr<Connection> connection_;
    LagHook on_lagged_;
};

// A plain GET of a path other than /ws and /identify, as the message layer
// answers it: a short text, or a file sent whole or in the one byte range
// the client asks for ("Range: bytes=N-" or "bytes=N-M").
struct HttpGetRequest {
    std::string path;
    std::string authorization;  // the header's value, empty when absent
    std::string peer;           // "address:port", as connections name it
};
struct HttpGetAnswer {
    int status = 404;
    std::string body;
    std::string content_type = "text/plain";
    std::optional<std::filesystem::path> file;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ServerOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    std::optional<std::filesystem::path> tls_cert;
    std::optional<std::filesystem::path> tls_key;
    std::string node_name;  // GET /identify
    std::string version;
    // Before authentication a client may send this much in all; from the
    // TCP accept to a successful auth (TLS, upgrade and all) it has this long.
    std::size_t unauthenticated_max_bytes = 64 * 1024;
    std::chrono::milliseconds unauthenticated_timeout = std::chrono::seconds(10);
    // From the TCP accept to a complete upgrade request (at most the above).
    std::chrono::milliseconds upgrade_timeout = std::chrono::seconds(3);
    // Largest message after authentication (file uploads travel as text).
    std::size_t max_message_bytes = 64 * 1024 * 1024;
    // Session output waiting for one client; past it, frames are refused.
    std::size_t output_budget_bytes = 8 * 1024 * 1024;
    // Everything waiting for one client; past it, the client is disconnected.
    std::size_t queue_hard_cap_bytes = 64 * 1024 * 1024;
    // A silent peer is pinged, and dropped when it stays silent this long.
    std::chrono::seconds idle_timeout = std::chrono::seconds(60);
    // Connections not yet authenticated, in all and from one address (IPv6
    // peers count by /64). The total is also held to half the descriptors
    // the process may open.
    // When a cap is full the oldest connection under it is closed, whatever
    // it has sent: one that keeps its place by re-sending a wrong token goes
    // as one that stays silent.
    std::size_t max_unauthenticated = 512;
    std::size_t max_unauthenticated_per_address = 32;
    // The largest message of a request type after authentication (at most
    // `max_message_bytes`); unset: `max_message_bytes` for every type.
    std::function<std::size_t(std::string_view type)> message_limit;
    // Threads that run the handlers.
    std::size_t handler_threads = 4;
    // Other GET paths; unset or none: 404.
    std::function<std::optional<HttpGetAnswer>(const HttpGetRequest&)> http_get;
};

class Server {
public:
    static Result<std::unique_ptr<Server>> start(ServerOptions options, HandlerFactory factory);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // Serves a client whose messages come over `stream` (a relay tunnel's),
    // in this process and on the stream's executor, as any client: it counts,
    // is throttled and is logged as `address` (its own address group, e.g.
    // "tunnel:<endpoint id>"). False when it is turned away (the server has
    // stopped, or that group waits in full without one to give way); the
    // stream is then the caller's to end. The stream's executor must stop
    // before the server goes.
    bool attach(std::shared_ptr<MessageStream> stream, const std::string& address);
    // Closes the listener and every connection; idempotent.
    void stop();

private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::daemon
