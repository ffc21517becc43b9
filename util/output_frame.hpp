#pragma once
// The binary frame of session output: one byte of kind (1 text, 2 other),
// the session's 16-byte UUID, a big-endian 64-bit sequence number, the data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/uuid.hpp"

namespace vesk {

inline constexpr std::size_t output_frame_header_bytes = 25;

struct OutputFrame {
    std::uint8_t kind = 0;  // 1 or 2
    Uuid session_id;
    std::uint64_t seq = 0;
    std::string data;  // the raw bytes
};

// None for a frame shorter than the header or of another kind.
std::optional<OutputFrame> decode_output_frame(std::string_view bytes);

}  // namespace vesk
