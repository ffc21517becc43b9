#include "wire/model_tier.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace vesk::wire {

namespace {

constexpr std::array<std::pair<std::string_view, ModelTier>, 10> tier_words{{
    {"fast", ModelTier::Fast},
    {"cheap", ModelTier::Fast},
    {"small", ModelTier::Fast},
    {"balanced", ModelTier::Balanced},
    {"medium", ModelTier::Balanced},
    {"default", ModelTier::Balanced},
    {"deep", ModelTier::Deep},
    {"max", ModelTier::Deep},
    {"large", ModelTier::Deep},
    {"smart", ModelTier::Deep},
}};

// Decodes one UTF-8 sequence at `i`; a malformed byte counts as itself.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (n == 1 || i + n > s.size()) {
        len = 1;
        return b;
    }
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = n;
    return c;
}

// The white space of Unicode (White_Space property).
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t start = 0, len = 0;
    while (start < s.size()) {
        if (!is_white_space(decode_at(s, start, len))) break;
        start += len;
    }
    std::size_t end = start;
    for (std::size_t i = start; i < s.size(); i += len) {
        if (!is_white_space(decode_at(s, i, len))) end = i + len;
    }
    return s.substr(start, end - start);
}

}  // namespace

std::optional<ModelTier> parse_model_tier(std::string_view text) {
    std::string word(trim_white_space(text));
    if (word.empty()) return std::nullopt;
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [w, tier] : tier_words)
        if (w == word) return tier;
    return std::nullopt;
}

std::string unknown_tier_message(std::string_view text) {
    return fmt::format("unknown tier '{}' (expected fast, balanced, or deep)", text);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace vesk::wire
