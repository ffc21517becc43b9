#include "util/utf8_lossy.hpp"

#include <cstdint>

namespace vesk {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// A lead byte's sequence length (0: it cannot lead) and the range its
// second byte must fall in, which rules out overlong forms and surrogates.
struct Lead {
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
};

Lead lead_of(std::uint8_t c) {
    if (c < 0x80) return {1};
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// How many bytes after the lead continue its sequence correctly.
std::size_t continuation_count(std::string_view s, const Lead& lead) {
    std::size_t i = 1;
    for (; i < lead.length && i < s.size(); ++i) {
        auto b = static_cast<std::uint8_t>(s[i]);
        auto low = i == 1 ? lead.low : std::uint8_t{0x80};
        auto high = i == 1 ? lead.high : std::uint8_t{0xBF};
        if (b < low || b > high) break;
    }
    return i - 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        Lead lead = lead_of(static_cast<std::uint8_t>(bytes.front()));
        std::size_t n = 1;
        if (lead.length == 1) {
            out.push_back(bytes.front());
        } else if (lead.length == 0) {
            out.append(replacement_character);
        } else {
            // A broken sequence is replaced as one piece: its lead and the
            // bytes that still fitted it.
            std::size_t continued = continuation_count(bytes, lead);
            n = 1 + continued;
            if (continued + 1 == lead.length) out.append(bytes.substr(0, n));
            else out.append(replacement_character);
        }
        bytes.remove_prefix(n);
    }
    return out;
}

}  // namespace vesk
