#pragma once
// The tunnel's frames: one message each, a tag byte, a 32-bit little-endian
// length and the payload. Both ends of a tunnel stream read and write them
// from the stream's first byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk::tunnel {

inline constexpr std::uint32_t max_frame_payload = 268435456;  // bytes (256 MiB)
inline constexpr std::size_t frame_header_bytes = 5;
// What a read reserves up front, whatever length a frame announces.
inline constexpr std::size_t frame_reserve_bytes = 64 * 1024;

struct TunnelMessage {
    enum class Kind : std::uint8_t { text = 0, binary = 1, ping = 2, pong = 3, close = 4 };
    Kind kind = Kind::text;
    std::string data;  // empty for close
    bool operator==(const TunnelMessage&) const = default;
};

// An input/output error of the tunnel, with the kind callers branch on.
struct IoError {
    enum class Kind { invalid_input, invalid_data, unexpected_eof, write_zero, broken_pipe, transport };
    Kind kind = Kind::transport;
    std::string message;
    bool operator==(const IoError&) const = default;
};

// The 5 header bytes of `message`, or the limit error when its payload is too long.
std::variant<std::string, IoError> frame_header(const TunnelMessage& message);

// Header and payload in one string (tests, small frames).
std::variant<std::string, IoError> encode_frame(const TunnelMessage& message);

// Reads frames out of a byte stream fed in pieces of any size. One decoder per
// stream: it keeps what it has of a frame until the rest arrives.
class FrameDecoder {
public:
    // Takes bytes from `bytes` until one frame is complete (or the header is
    // found bad); returns how many it took.
    std::size_t feed(std::string_view bytes);

    // A complete frame, decoded, once `feed` has finished one; then the
    // decoder starts on the next.
    std::optional<std::variant<TunnelMessage, IoError>> take();

    // The stream ended: nothing when that was at a frame boundary, else the
    // error for where it ended.
    std::optional<IoError> end_of_stream() const;

    // Set once a header was refused: the stream is unusable after it.
    bool failed() const { return failed_; }

    // At most `bytes` in all (headers too) from the stream's first byte,
    // checked at each header so that a frame past it is refused before any of
    // it is held; nothing lifts the bound. A peer that has not shown who it is
    // gets only what it needs to do so.
    void limit_total(std::optional<std::uint64_t> bytes) { budget_ = bytes; }

private:
    std::optional<std::uint64_t> budget_;
    std::uint64_t taken_ = 0;  // the frames begun so far, headers included
    std::string header_;
    std::string payload_;
    std::uint32_t length_ = 0;
    bool have_header_ = false;
    bool complete_ = false;
    bool failed_ = false;
    std::optional<IoError> error_;
};

std::string limit_text(std::uint64_t length);
std::string budget_text(std::uint64_t budget);

}  // namespace vesk::tunnel
