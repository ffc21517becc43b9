#pragma once
// One WebSocket connection to a daemon, plain (ws) or over TLS (wss), with the
// Beast and OpenSSL machinery kept inside transport.cpp. Blocking calls: this
// program uses one connection from one task and never reads and writes at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vesk::connect {

struct Endpoint {
    std::string host;  // as given; an IPv6 literal in square brackets
    std::uint16_t port = 0;
    bool tls = false;

    // "ws://host:port/ws" or "wss://host:port/ws".
    std::string url() const;
};

enum class FrameKind { text, binary };

// What receive() fails with when the daemon closed the connection (a close
// frame or the end of the stream); every other failure is a read error.
inline constexpr std::string_view connection_closed_text = "connection closed by server";

struct Frame {
    FrameKind kind = FrameKind::text;
    std::string payload;
};

// Why an open failed, as far as a caller decides anything by it.
enum class OpenFailure {
    tls_answer,  // a plain upgrade was answered with TLS bytes: the daemon speaks only TLS
    other,
};

struct OpenError {
    OpenFailure kind = OpenFailure::other;
    Error error;  // the WebSocket layer's own message
};

class Connection {
public:
    virtual ~Connection() = default;

    // Writes one whole text frame. Fails with the WebSocket layer's message.
    virtual Status send_text(std::string_view text) = 0;

    // The next data frame; pings and pongs are answered and skipped underneath.
    // A close frame or the end of the stream fails with "connection closed by
    // server"; any other failure with "websocket error: {}".
    virtual Result<Frame> receive() = 0;
};

// TCP, then TLS when asked (the certificate checked against the host, IP
// literals included; trust roots from the system, or SSL_CERT_FILE), then the
// HTTP upgrade to /ws. No time limit. Dropping the connection closes the
// socket without a close frame.
std::expected<std::unique_ptr<Connection>, OpenError> open_websocket(const Endpoint& endpoint);

}  // namespace vesk::connect
