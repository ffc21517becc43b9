#pragma once
// Adopting a Claude agent that was started by hand in some terminal: what
// it works on (its folder and conversation), and ending it once a session
// of ours goes on with that conversation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace vesk::daemon::agents {

struct Adoptable {
    std::filesystem::path working_dir;
    std::string conversation;  // Claude's session id, to resume
};

// The process must be a Claude agent of our own user with a conversation
// to resume: named on its command line (`--resume`, `-r`, `--session-id`),
// else the newest one Claude keeps for its folder. `working_dir` replaces
// the process's own folder when given.
Result<Adoptable> adoptable(std::uint32_t pid, const std::optional<std::string>& working_dir);

// TERM, then KILL after a grace period; done once the process is gone.
Status end_adopted(std::uint32_t pid);

}  // namespace vesk::daemon::agents
