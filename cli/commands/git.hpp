#pragma once
// `vesk git ...` on a project's repository.

#include <string>
#include <variant>
#include <vector>

#include "util/uuid.hpp"

namespace vesk::cli {

namespace cmd::git {

struct Status {
    Uuid project_id;
};
struct Diff {
    Uuid project_id;
    std::string path;
    bool cached = false;  // index against HEAD instead of worktree against index
};
struct Stage {
    Uuid project_id;
    std::vector<std::string> paths;  // "." passed on as typed
};
struct Unstage {
    Uuid project_id;
    std::vector<std::string> paths;
};
struct Commit {
    Uuid project_id;
    std::string message;
};
struct Pull {
    Uuid project_id;
};
struct Push {
    Uuid project_id;
};

}  // namespace cmd::git

using GitCommands = std::variant<cmd::git::Status, cmd::git::Diff, cmd::git::Stage, cmd::git::Unstage,
                                 cmd::git::Commit, cmd::git::Pull, cmd::git::Push>;

}  // namespace vesk::cli
