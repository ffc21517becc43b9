#pragma once
// The program files `vesk` puts in place: the daemon and the run-as helper
// it carries (written as platform/program_files.hpp writes every program).
//
// How `vesk` carries `veskd` and `vesk-runas`: as sibling files. A build or
// release puts the three programs in one folder (build/bin, the release
// archive); `vesk install` copies the two beside the running `vesk` into the
// install folder. Nothing is appended to the executable, so every build
// (static runtime, sanitizers, stripped releases) stays an ordinary ELF file.

#include <filesystem>
#include <string_view>

#include "platform/program_files.hpp"
#include "util/error.hpp"

namespace vesk::cli {

using platform::daemon_program_name;
using platform::program_mode;
using platform::replace_program;
using platform::restore_program;
using platform::runas_program_name;
using platform::with_suffix;
using platform::write_program_bytes;

// The running program's file (/proc/self/exe).
Result<std::filesystem::path> running_program();

// `name` beside the running program; fails when it is not there.
Result<std::filesystem::path> carried_program(std::string_view name);

// Copies `source` to `destination` as platform/program_files.hpp writes
// programs. A source that is the destination itself is left as it is.
Status install_program_file(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace vesk::cli
