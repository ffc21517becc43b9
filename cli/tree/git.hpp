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
    bool operator==(const Status&) const = default;
};
struct Diff {
    Uuid project_id;
    std::string path;
    bool cached = false;  // index against HEAD instead of worktree against index
    bool operator==(const Diff&) const = default;
};
struct Stage {
    Uuid project_id;
    std::vector<std::string> paths;  // "." passed on as typed
    bool operator==(const Stage&) const = default;
};
struct Unstage {
    Uuid project_id;
    std::vector<std::string> paths;
    bool operator==(const Unstage&) const = default;
};
struct Commit {
    Uuid project_id;
    std::string message;
    bool operator==(const Commit&) const = default;
};
struct Pull {
    Uuid project_id;
    bool operator==(const Pull&) const = default;
};
struct Push {
    Uuid project_id;
    bool operator==(const Push&) const = default;
};

}  // namespace cmd::git

using GitCommands = std::variant<cmd::git::Status, cmd::git::Diff, cmd::git::Stage, cmd::git::Unstage,
                                 cmd::git::Commit, cmd::git::Pull, cmd::git::Push>;

}  // namespace vesk::cli
