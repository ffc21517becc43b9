#pragma once
// One WebSocket to a daemon's /ws, plain or TLS, behind a small interface;
// Beast and OpenSSL stay inside transport.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/runtime.hpp"
#include "util/error.hpp"

namespace vesk::app {

struct WsMessage {
    enum class Kind { text, binary, ping, pong, close };
    Kind kind = Kind::text;
    std::string data;
};

// What the daemon's control frames tell the reader while it waits for data.
enum class ControlFrame { ping, pong };

class WsSocket {
public:
    virtual ~WsSocket() = default;

    // One message written and flushed (text, binary, ping or pong). One send
    // at a time (the writer task); each has the socket's write limit, after
    // which the socket is closed and the send fails.
    virtual Task<Status> send(WsMessage message) = 0;

    // The next data message; a close frame comes as Kind::close; none when
    // the stream ended. Pings are answered underneath. One receive at a time.
    virtual Task<Result<std::optional<WsMessage>>> receive() = 0;

    // Called, on the core thread, for every ping and pong that arrives.
    virtual void on_control(std::function<void(ControlFrame)> handler) = 0;

    // Drops the socket without a close frame; pending operations fail.
    virtual void close() = 0;

    virtual bool tls_used() const = 0;
    // False once the socket was closed, by either side.
    virtual bool is_open() const = 0;
};

struct OpenRequest {
    std::string host;  // as parsed: an IPv6 literal in brackets
    std::uint16_t port = 0;
    bool use_tls = false;  // the scheme tried first
    Millis attempt_limit{8000};
    Millis write_limit{30000};
};

// Plain ws first and then wss, each within its own limit; with `use_tls`
// only wss (TLS is never given up silently). Fails with "failed to connect
// to daemon at {host}:{port} (tried ws and wss)" ("(tried wss)" with
// `use_tls`) whose cause is the last attempt's error.
Task<Result<std::shared_ptr<WsSocket>>> open_websocket(OpenRequest request);

}  // namespace vesk::app
