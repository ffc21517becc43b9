#pragma once
// The program files `vesk` puts in place: the daemon and the run-as helper
// it carries (written as platform/program_files.hpp writes every program).
//
// How `vesk` carries `veskd` and `vesk-runas`: as program images inside its
// own file (cli/program_images.hpp), so that a lone copy of `vesk` installs.
// A program of that name beside the running `vesk` takes precedence (a
// build folder, a release archive unpacked whole, a test's stand-in).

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

// Writes the program `name` that this `vesk` carries to `destination`: the
// file beside the running program, else the image inside it; fails
// "this vesk carries no NAME" when there is neither.
Status write_carried_program(std::string_view name, const std::filesystem::path& destination);

// Copies `source` to `destination` as platform/program_files.hpp writes
// programs. A source that is the destination itself is left as it is.
Status install_program_file(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace vesk::cli
