#pragma once
// Session output as clients receive it: binary frames of one kind byte, the
// session's 16 UUID bytes, a big-endian sequence number and UTF-8 text. A
// frame is built once and shared by every subscriber and by the replay ring.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"

namespace vesk::daemon {

using SharedBytes = std::shared_ptr<const std::string>;

inline constexpr std::uint8_t output_frame_kind = 1;
inline constexpr std::size_t output_frame_header_bytes = 25;

// Fills the first 25 bytes of `frame` (which must be at least that long).
void write_output_frame_header(std::string& frame, const Uuid& session, std::uint64_t seq);
SharedBytes make_output_frame(const Uuid& session, std::uint64_t seq, std::string_view text);

std::uint64_t output_frame_seq(const std::string& frame);
std::string_view output_frame_text(const std::string& frame);

// The last `count` lines of `text` (a final line without a line break counts;
// "\r\n" ends a line like "\n"), oldest first.
std::vector<std::string> last_lines(std::string_view text, std::size_t count);

// The last `count` lines of a terminal's output, for a client that writes
// them out again and then goes on with the frames that follow: as
// last_lines, but the last line is the one the cursor is on, as it stands
// (empty after a final line break, a carriage return at its end kept).
// Without that, output after a final line break would join the line above.
std::vector<std::string> terminal_tail_lines(std::string_view text, std::size_t count);

// The recent frames of one session, bounded by their total size. Sequence
// numbers start at 1 and have no gaps; evicted frames are gone for good.
class OutputRing {
public:
    explicit OutputRing(std::size_t budget_bytes) : budget_bytes_(budget_bytes) {}

    // Keeps at least the newest frame, whatever its size.
    void push(SharedBytes frame);
    // An empty ring whose next frame is `seq` + 1 (a stream taken up again).
    void continue_after(std::uint64_t seq) {
        if (frames_.empty()) last_seq_ = seq;
    }

    std::uint64_t last_seq() const { return last_seq_; }
    // The oldest seq still held; last_seq() + 1 when empty.
    std::uint64_t first_seq() const { return last_seq_ + 1 - frames_.size(); }
    std::size_t bytes() const { return bytes_; }

    // The frames after `seq`, or nothing when some of them were evicted (or
    // `seq` lies ahead of the stream): the client must resynchronise.
    std::optional<std::vector<SharedBytes>> after(std::uint64_t seq) const;
    // The frame of `seq`, or null when it is not held.
    SharedBytes at(std::uint64_t seq) const;
    // The bytes of the frames held after `seq` (all held when it is older).
    std::size_t bytes_after(std::uint64_t seq) const;
    std::size_t budget_bytes() const { return budget_bytes_; }
    // The text of every frame held, oldest first.
    std::string text() const;

private:
    std::size_t budget_bytes_;
    std::deque<SharedBytes> frames_;
    std::size_t bytes_ = 0;
    std::uint64_t last_seq_ = 0;
};

}  // namespace vesk::daemon
