#pragma once
// `vesk task ...`: scheduled tasks. `schedule` stays text here ("once",
// "cron:<expr>", "interval:<secs>"); the task runner checks it.

#include <optional>
#include <string>
#include <variant>

#include "util/uuid.hpp"

namespace vesk::cli {

namespace cmd::task {

struct Ls {
    std::optional<Uuid> node;
    bool operator==(const Ls&) const = default;
};
struct New {
    std::string cmd;
    std::string dir;       // "." unless given; the runner makes it absolute
    std::string schedule;  // "once" unless given
    std::optional<std::string> name;
    std::optional<Uuid> project;
    std::optional<Uuid> node;
    bool operator==(const New&) const = default;
};
struct Get {
    Uuid task_id;
    std::optional<Uuid> node;
    bool operator==(const Get&) const = default;
};
struct Update {
    Uuid task_id;
    std::optional<std::string> cmd;
    std::optional<std::string> dir;
    std::optional<std::string> schedule;
    std::optional<std::string> name;
    std::optional<Uuid> node;
    bool operator==(const Update&) const = default;
};
struct Move {
    Uuid task_id;
    Uuid from_node;
    Uuid to_node;
    std::string working_dir;
    std::optional<Uuid> project;
    std::optional<Uuid> operation_id;
    bool operator==(const Move&) const = default;
};
struct MoveAbort {
    Uuid operation_id;
    Uuid from_node;
    Uuid to_node;
    bool operator==(const MoveAbort&) const = default;
};
struct Rm {
    Uuid task_id;
    std::optional<Uuid> node;
    bool operator==(const Rm&) const = default;
};
struct Cancel {
    Uuid task_id;
    std::optional<Uuid> node;
    bool operator==(const Cancel&) const = default;
};
struct Trigger {
    Uuid task_id;
    std::optional<Uuid> node;
    bool operator==(const Trigger&) const = default;
};

}  // namespace cmd::task

using TaskCommands = std::variant<cmd::task::Ls, cmd::task::New, cmd::task::Get, cmd::task::Update, cmd::task::Move,
                                  cmd::task::MoveAbort, cmd::task::Rm, cmd::task::Cancel, cmd::task::Trigger>;

}  // namespace vesk::cli
