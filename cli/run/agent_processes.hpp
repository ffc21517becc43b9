#pragma once
// The Claude Code agents running on this machine under this user, for
// `vesk ps` and for choosing one to adopt (`vesk adopt` without --pid).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vesk::cli {

struct AgentProcess {
    std::uint32_t pid = 0;
    std::optional<std::string> cmdline;
    std::optional<std::string> working_dir;  // the folder of the program file, not the current one
};

// Processes named "claude..." (any letter case), in pid order.
std::vector<AgentProcess> list_claude_processes();

// A text of 28 bytes or fewer unchanged; a longer one as "..." and its
// last 25 bytes, starting on a character boundary.
std::string shorten_path(std::string_view text);

std::string ps_table(const std::vector<AgentProcess>& processes);
Status run_ps_command();

// The 1-based choice typed for `count` entries ("invalid selection" otherwise).
Result<std::size_t> parse_selection(std::string_view line, std::size_t count);

// Shows the list, asks for a number on standard input, returns that pid.
Result<std::uint32_t> select_claude_process();

}  // namespace vesk::cli
