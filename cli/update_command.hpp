#pragma once
// `vesk update`: this `vesk` and the installed `veskd` replaced by the
// builds a remote update manifest names for this platform. Both downloads
// are checked against the manifest's SHA-256 and both new programs must run
// before anything is replaced; a failure leaves the old programs in place.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "cli/commands/cli.hpp"
#include "util/error.hpp"

namespace vesk::cli {

Status run_self_update(const cmd::Update& options);

using VersionNumbers = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
// "1.14.2" → (1, 14, 2); leading "v"s dropped; a missing patch is 0.
std::optional<VersionNumbers> parse_version_numbers(std::string_view text);

// Whether `remote` is newer than this build's version.
bool is_newer_version(std::string_view remote);

}  // namespace vesk::cli
