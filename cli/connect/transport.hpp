#pragma once
// One WebSocket connection to a daemon, plain (ws) or over TLS (wss), with the
// Beast and OpenSSL machinery kept inside transport.cpp. Blocking calls: this
// program uses one connection from one task and never reads and writes at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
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

// Each step of opening (TCP, TLS, the upgrade) and the answer to `auth`
// may take this long, 10 s unless VESK_CONNECT_TIMEOUT gives seconds; ssh's
// ConnectTimeout is the model. A reply to a request may take
// `reply_deadline`: 60 s unless VESK_REPLY_TIMEOUT gives seconds.
std::chrono::milliseconds connect_deadline();
std::chrono::milliseconds reply_deadline();

// "10 s", "1500 ms": a deadline in the errors that name it.
std::string deadline_text(std::chrono::milliseconds deadline);

class Connection {
public:
    virtual ~Connection() = default;

    // The longest wait of each receive() from now on, and what it waits for
    // ("authentication", "the request"); none is a wait without end (a
    // stream of session output).
    void set_receive_deadline(std::optional<std::chrono::milliseconds> deadline, std::string awaited) {
        receive_deadline_ = deadline;
        awaited_ = std::move(awaited);
    }

    // Writes one whole text frame. Fails with the WebSocket layer's message.
    virtual Status send_text(std::string_view text) = 0;

    // The next data frame; pings and pongs are answered and skipped underneath.
    // A close frame or the end of the stream fails with "connection closed by
    // server"; a deadline passed with "no answer from the daemon at {url}
    // to {awaited} within {deadline}"; any other failure with "websocket
    // error: {}".
    virtual Result<Frame> receive() = 0;

    // Callable from another thread: shuts the socket down, so that a
    // receive() blocked there ends (as the daemon closing would) and every
    // later call fails. For a reader that no longer wants what comes.
    virtual void interrupt() = 0;

    // Control frames are handled underneath; these tell a reader that cares
    // (the output stream) which came: the close frame's text ("code 1000,
    // reason ...") once one arrived, and `on_control` for each ping or pong.
    const std::optional<std::string>& close_frame() const { return close_frame_; }
    std::function<void(std::string_view frame_type)> on_control;

protected:
    std::optional<std::string> close_frame_;
    std::optional<std::chrono::milliseconds> receive_deadline_;
    std::string awaited_ = "the request";
};

// TCP, then TLS when asked (the certificate checked against the host, IP
// literals included; trust roots from the system, or SSL_CERT_FILE), then the
// HTTP upgrade to /ws, each step within `connect_deadline`; the receive
// deadline starts as that too, for the answer to `auth`. Dropping the
// connection closes the socket without a close frame.
std::expected<std::unique_ptr<Connection>, OpenError> open_websocket(const Endpoint& endpoint);

}  // namespace vesk::connect
