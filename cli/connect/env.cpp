#include "cli/connect/env.hpp"

#include <cstdint>
#include <cstdlib>

namespace vesk::connect {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<std::uint8_t>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<std::uint8_t>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

PrefixedEnv env_var_prefixed(std::string_view name) {
    for (const char* prefix : {"TORMIL_", "VESK_"}) {
        std::string full = std::string(prefix) + std::string(name);
        const char* value = std::getenv(full.c_str());
        if (!value) continue;
        std::string text(value);
        if (!is_valid_utf8(text)) return {PrefixedEnv::State::not_unicode, {}};
        return {PrefixedEnv::State::set, std::move(text)};
    }
    return {};
}

}  // namespace vesk::connect
