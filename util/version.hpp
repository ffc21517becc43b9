#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace vesk {

// The release every program of this build reports.
inline constexpr const char* version = "1.14.2";

using VersionNumbers = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
// "1.14.2" → (1, 14, 2); leading "v"s dropped; a missing or unreadable
// patch is 0; "2" and "1.x.0" give none.
std::optional<VersionNumbers> parse_version_numbers(std::string_view text);

// Whether `remote` is newer than this build: by numbers when it has them,
// else whenever its text differs from this build's.
bool is_newer_version(std::string_view remote);

// Whether installing `offered` would go back from this build: older by
// numbers, or without numbers to compare.
bool is_downgrade(std::string_view offered);

}  // namespace vesk
