#include "util/env.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

extern char** environ;

namespace vesk {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain ASCII, the usual case, eight bytes at a time (a link's every
        // text message is checked).
        if (i + 8 <= text.size()) {
            std::uint64_t v;
            std::memcpy(&v, text.data() + i, 8);
            if ((v & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
        if (code < min_for_length[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

void migrate_env_prefix() {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view pair(*entry);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        const auto name = pair.substr(0, eq);
        const auto value = pair.substr(eq + 1);
        if (!is_valid_utf8(name) || !is_valid_utf8(value)) continue;
        vars.emplace(std::string(name), std::string(value));
    }

    std::set<std::string> suffixes;
    for (const auto& [name, value] : vars) {
        if (name.starts_with(env_prefix_first)) {
            suffixes.insert(name.substr(env_prefix_first.size()));
        } else if (name.starts_with(env_prefix_second)) {
            suffixes.insert(name.substr(env_prefix_second.size()));
        }
    }

    for (const auto& suffix : suffixes) {
        const auto first = std::string(env_prefix_first) + suffix;
        const auto second = std::string(env_prefix_second) + suffix;
        const auto found = vars.find(first);
        const std::string value = found != vars.end() ? found->second : vars.at(second);
        vars[first] = value;
        vars[second] = value;
    }

    for (const auto& [name, value] : vars) {
        if (name.starts_with(env_prefix_first) || name.starts_with(env_prefix_second)) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

namespace {

EnvLookup lookup(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::monostate{};
    std::string text(value);
    if (!is_valid_utf8(text)) return EnvNotUnicode{std::move(text)};
    return text;
}

}  // namespace

EnvLookup env_var_prefixed(std::string_view bare_name) {
    auto first = lookup(std::string(env_prefix_first) + std::string(bare_name));
    if (!std::holds_alternative<std::monostate>(first)) return first;
    return lookup(std::string(env_prefix_second) + std::string(bare_name));
}

std::optional<std::string> env_text(const EnvLookup& lookup) {
    if (const auto* text = std::get_if<std::string>(&lookup)) return *text;
    return std::nullopt;
}

}  // namespace vesk
