#pragma once
// A client's stream of whole messages that reaches the server by another way
// than its port (a relay tunnel's stream). The server runs the client's
// connection on the stream's own executor, so a message crosses no thread on
// its way to the handler and none on its way back, yet meets the same
// router, authentication, order and limits as a WebSocket client.
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vesk::daemon {

struct StreamMessage {
    bool text = true;
    std::string data;
};

class MessageStream {
public:
    virtual ~MessageStream() = default;
    // One thread's; every call below is made there.
    virtual boost::asio::any_io_executor executor() const = 0;
    // The client's next message; none once the stream has ended or was cut.
    virtual boost::asio::awaitable<std::optional<StreamMessage>> next() = 0;
    // False once the stream can carry no more.
    virtual boost::asio::awaitable<bool> send(StreamMessage message) = 0;
    // From any thread, with nothing of this stream's being sent: writes
    // `message` out at once when the stream can without waiting (no other
    // send under way, room for it), else false with `message` untouched.
    virtual bool try_send_now(const StreamMessage& /*message*/) { return false; }
    // Tells the client the stream ends, after what was sent before.
    virtual boost::asio::awaitable<void> finish() = 0;
    // Ends the stream at once, waking a pending next() or send().
    virtual void cut() = 0;
    // The client authenticated: what bounded it before no longer holds.
    virtual void let_in() = 0;
};

}  // namespace vesk::daemon
