#pragma once
// The WebSocket frames of a link between daemons, made and read by our own
// code rather than by Beast, on both ends: a message goes out as one
// prebuilt frame in one write (masked from the link's side, plain from the
// serving daemon's), and what comes in is cut into messages straight from
// the bytes read, however the reads split or join them. The wire stays
// plain WebSocket: a daemon of any build, at either end, sees an ordinary
// peer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vesk::daemon::cluster::link_frames {

enum class Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// As Beast's default: an answer larger than this ends the link.
inline constexpr std::size_t message_max_bytes = 16 * 1024 * 1024;
// A control frame carries at most this much.
inline constexpr std::size_t control_max_bytes = 125;

// One whole frame as a client sends it: FIN set, masked with `mask`.
std::string client_frame(Opcode opcode, std::string_view payload, std::uint32_t mask);

// The header of a frame as a server sends it (never masked), for a payload
// of `size` bytes that follows it; `fin` false leaves the message open.
std::string server_frame_header(Opcode opcode, std::size_t size, bool fin = true);
// A whole frame as a server sends it.
std::string server_frame(Opcode opcode, std::string_view payload, bool fin = true);

// The Sec-WebSocket-Accept that answers a client's Sec-WebSocket-Key.
std::string accept_of_key(std::string_view key);

// Close codes a server answers faults with.
inline constexpr std::uint16_t close_protocol_error = 1002;
inline constexpr std::uint16_t close_invalid_text = 1007;
inline constexpr std::uint16_t close_too_big = 1009;

// A mask for the next frame, from a generator of the calling thread's.
std::uint32_t fresh_mask();

// The opening request of the upgrade, and its key.
struct Upgrade {
    std::string request;
    std::string accept;  // what the answer's Sec-WebSocket-Accept must say
};
Upgrade upgrade_request(const std::string& host, const std::string& path);

// Where the answer to the upgrade ends in `bytes` (past its blank line), 0
// while it has not all come. After it the link's frames begin.
std::size_t upgrade_answer_end(std::string_view bytes);
// Whether that answer takes the upgrade (101 and the right accept), or why not.
Status check_upgrade_answer(std::string_view answer, const std::string& accept);

// What the other daemon sent: a whole message or a control frame.
struct Frame {
    Opcode opcode = Opcode::text;  // text, binary, close, ping or pong; never continuation
    std::string payload;
};

// Which end wrote the frames read: a client masks every frame, a server none.
enum class Sender { server, client };

// Cuts the bytes of a peer's frames into `Frame`s. Fill it through space()
// and filled(), then take what is whole with next().
class Reader {
public:
    explicit Reader(std::size_t max_message = message_max_bytes, Sender sender = Sender::server)
        : max_message_(max_message), sender_(sender) {}

    // A message larger than this from now on is a fault.
    void set_max_message(std::size_t max) { max_message_ = max; }
    // Why the last fault of next() was one: the close code to answer it with.
    std::uint16_t fault_code() const { return fault_code_; }

    // Room for at least `at_least` bytes (more when a frame begun needs it).
    char* space(std::size_t at_least = 64 * 1024);
    std::size_t space_size() const { return buffer_.size() - end_; }
    void filled(std::size_t n) { end_ += n; }
    // Bytes read before the frames began (what followed the upgrade answer).
    void append(std::string_view bytes);

    // The next whole frame (a message put together from its fragments, or a
    // control frame, which may come between them), false while none is
    // whole, or an error for bytes the sender may not send.
    Result<bool> next(Frame& out);

private:
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    std::size_t max_message_;
    Sender sender_;
    std::uint16_t fault_code_ = close_protocol_error;
    // A fragmented message being put together.
    bool in_message_ = false;
    Opcode message_opcode_ = Opcode::text;
    std::string message_;
    // The whole frame that begins at begin_, once its header was read: room for it is made.
    std::size_t wanted_ = 0;
};

}  // namespace vesk::daemon::cluster::link_frames
