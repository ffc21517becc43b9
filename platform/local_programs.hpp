#pragma once
// Asking programs on this machine: run one and read what it prints, and tell
// whether a program of this user is running.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vesk::platform {

// Where a program would be started from: `name` itself when it holds a
// slash, else the first executable regular file of that name in a folder of
// PATH (exec's own default list when PATH is unset). None when there is none.
std::optional<std::filesystem::path> find_program(const std::string& name);

// Standard output of `program args...`, run without standard input and with
// both output streams captured (standard error is dropped). The exit status
// is not looked at; fails only when the program cannot be started or read.
Result<std::string> program_output(const std::filesystem::path& program, const std::vector<std::string>& args);

// Runs `program args...` (a bare name looked up on PATH) in the foreground
// with this program's own standard streams, so that it can talk to the user;
// its exit status (128 + signal when a signal ended it).
Result<int> run_program_attached(const std::filesystem::path& program, const std::vector<std::string>& args);

// True when a process other than this one, of the same user, runs the
// program `name` (its short name, or the last part of its first argument).
bool program_running_for_current_user(std::string_view name);

}  // namespace vesk::platform
