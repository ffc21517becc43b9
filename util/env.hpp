#pragma once
// Environment variables under the two prefixes every setting may carry:
// the legacy `TORMIL_` (read first, wins) and `VESK_`.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk {

inline constexpr std::string_view env_prefix_first = "TORMIL_";
inline constexpr std::string_view env_prefix_second = "VESK_";

// Makes both prefixes agree: for every suffix seen under either prefix, both
// names get the `TORMIL_` value when that is set, else the `VESK_` value.
// Names or values that are not valid UTF-8 are ignored (and overwritten when
// their twin is valid). Run once, first thing, before any thread exists.
void migrate_env_prefix();

// A variable that is set but whose value is not valid UTF-8.
struct EnvNotUnicode {
    std::string raw;
};

// Set (possibly empty) / not set / set but not UTF-8.
using EnvLookup = std::variant<std::string, std::monostate, EnvNotUnicode>;

// Looks up `TORMIL_<bare>`; only when that is not set at all, `VESK_<bare>`.
EnvLookup env_var_prefixed(std::string_view bare_name);

// The value when the variable is set to valid UTF-8.
std::optional<std::string> env_text(const EnvLookup& lookup);

// No overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace vesk
