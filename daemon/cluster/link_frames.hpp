#pragma once
// The WebSocket frames of a link to another daemon, made and read by the
// link itself rather than by Beast: a message goes out as one prebuilt,
// masked frame in one write, and what comes back is cut into messages
// straight from the bytes read, however the reads split or join them. The
// other daemon (of any build) sees an ordinary WebSocket client.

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

// Cuts the bytes of a server's frames into `Frame`s. Fill it through
// space() and filled(), then take what is whole with next().
class Reader {
public:
    explicit Reader(std::size_t max_message = message_max_bytes) : max_message_(max_message) {}

    // Room for at least `at_least` bytes (more when a frame begun needs it).
    char* space(std::size_t at_least = 64 * 1024);
    std::size_t space_size() const { return buffer_.size() - end_; }
    void filled(std::size_t n) { end_ += n; }
    // Bytes read before the frames began (what followed the upgrade answer).
    void append(std::string_view bytes);

    // The next whole frame (a message put together from its fragments, or a
    // control frame, which may come between them), false while none is
    // whole, or an error for bytes no server may send.
    Result<bool> next(Frame& out);

private:
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    std::size_t max_message_;
    // A fragmented message being put together.
    bool in_message_ = false;
    Opcode message_opcode_ = Opcode::text;
    std::string message_;
    // The whole frame that begins at begin_, once its header was read: room for it is made.
    std::size_t wanted_ = 0;
};

}  // namespace vesk::daemon::cluster::link_frames
