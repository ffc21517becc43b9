#include "util/output_frame.hpp"

namespace vesk {
namespace {

constexpr std::uint8_t output_kind_text = 1;
constexpr std::uint8_t output_kind_other = 2;

}  // namespace

std::optional<OutputFrame> decode_output_frame(std::string_view bytes) {
    if (bytes.size() < output_frame_header_bytes) return std::nullopt;
    auto kind = static_cast<std::uint8_t>(bytes[0]);
    if (kind != output_kind_text && kind != output_kind_other) return std::nullopt;
    OutputFrame frame;
    frame.kind = kind;
    for (std::size_t i = 0; i < 16; ++i) frame.session_id.bytes[i] = static_cast<std::uint8_t>(bytes[1 + i]);
    for (std::size_t i = 0; i < 8; ++i) frame.seq = (frame.seq << 8) | static_cast<std::uint8_t>(bytes[17 + i]);
    frame.data = std::string(bytes.substr(output_frame_header_bytes));
    return frame;
}

}  // namespace vesk
