#include "cli/mcp/text.hpp"

#include "util/unicode.hpp"

#include <cstdint>

namespace vesk::mcp {
namespace {

struct Scalar {
    char32_t value = 0;
    std::size_t length = 1;
};

// Decodes the scalar at `at` of valid UTF-8.
Scalar decode_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) value = (value << 6) | (byte(at + i) & 0x3F);
    return {value, length};
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) { return trim_unicode(text); }

std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += decode_at(text, at).length) ++count;
    return count;
}

bool has_control_character(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto s = decode_at(text, at);
        if (s.value <= 0x1F || (s.value >= 0x7F && s.value <= 0x9F)) return true;
        at += s.length;
    }
    return false;
}

}  // namespace vesk::mcp
