#include "cli/connect/env.hpp"

#include <cstdlib>

#include "cli/connect/utf8.hpp"

namespace vesk::connect {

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
