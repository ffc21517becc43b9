#include "cli/mcp/text.hpp"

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

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the scalar that ends at `end` (exclusive).
std::size_t previous_start(std::string_view text, std::size_t end) {
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto s = decode_at(text, begin);
        if (!is_white_space(s.value)) break;
        begin += s.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = previous_start(text, end);
        if (!is_white_space(decode_at(text, start).value)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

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
