#pragma once
// Where the installed programs lie, and how a program file is replaced.
//
// Every file is written under a temporary name in its final folder, flushed,
// given its mode and renamed over the old one: a running program keeps its
// old file (no ETXTBSY), and nobody sees a half-written program.

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace vesk::platform {

inline constexpr const char* daemon_program_name = "veskd";
inline constexpr const char* cli_program_name = "vesk";
inline constexpr const char* runas_program_name = "vesk-runas";
inline constexpr unsigned program_mode = 0755;

// data_dir()/bin, where the installer puts veskd and its helper
// (/opt/vesk when there is no data folder).
std::filesystem::path installed_programs_dir();
// installed_programs_dir()/veskd.
std::filesystem::path installed_daemon_program();

// Writes `bytes` to `destination` as above.
Status write_program_bytes(const std::filesystem::path& destination, std::string_view bytes);

// Puts `staged` (in the same folder) in place of `current`, keeping the old
// file as `current` + ".old" (replacing an older backup). At every moment
// `current` names a whole program.
Status replace_program(const std::filesystem::path& current, const std::filesystem::path& staged);

// Puts the ".old" backup back in place of `current`.
Status restore_program(const std::filesystem::path& current);

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace vesk::platform
