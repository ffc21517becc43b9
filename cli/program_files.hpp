#pragma once
// The program files `vesk` puts in place: the daemon and the run-as helper
// it carries, and new builds from an update.
//
// How `vesk` carries `veskd` and `vesk-runas`: as sibling files. A build or
// release puts the three programs in one folder (build/bin, the release
// archive); `vesk install` copies the two beside the running `vesk` into the
// install folder. Nothing is appended to the executable, so every build
// (static runtime, sanitizers, stripped releases) stays an ordinary ELF file.
//
// Every file is written under a temporary name in its final folder, flushed,
// given its mode and renamed over the old one: a running program keeps its
// old file (no ETXTBSY), and nobody sees a half-written program.

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace vesk::cli {

inline constexpr const char* daemon_program_name = "veskd";
inline constexpr const char* runas_program_name = "vesk-runas";
inline constexpr unsigned program_mode = 0755;

// The running program's file (/proc/self/exe).
Result<std::filesystem::path> running_program();

// `name` beside the running program; fails when it is not there.
Result<std::filesystem::path> carried_program(std::string_view name);

// Copies `source` to `destination` as above. A source that is the
// destination itself is left as it is.
Status install_program_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// Writes `bytes` to `destination` as above.
Status write_program_bytes(const std::filesystem::path& destination, std::string_view bytes);

// Puts `staged` (in the same folder) in place of `current`, keeping the old
// file as `current` + ".old" (replacing an older backup). At every moment
// `current` names a whole program.
Status replace_program(const std::filesystem::path& current, const std::filesystem::path& staged);

// Puts the ".old" backup back in place of `current`.
Status restore_program(const std::filesystem::path& current);

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace vesk::cli
