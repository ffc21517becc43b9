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
};
struct New {
    std::string cmd;
    std::string dir;       // "." unless given; the runner makes it absolute
    std::string schedule;  // "once" unless given
    std::optional<std::string> name;
    std::optional<Uuid> project;
    std::optional<Uuid> node;
};
struct Get {
    Uuid task_id;
    std::optional<Uuid> node;
};
struct Update {
    Uuid task_id;
    std::optional<std::string> cmd;
    std::optional<std::string> dir;
    std::optional<std::string> schedule;
    std::optional<std::string> name;
    std::optional<Uuid> node;
};
struct Move {
    Uuid task_id;
    Uuid from_node;
    Uuid to_node;
    std::string working_dir;
    std::optional<Uuid> project;
    std::optional<Uuid> operation_id;
};
struct MoveAbort {
    Uuid operation_id;
    Uuid from_node;
    Uuid to_node;
};
struct Rm {
    Uuid task_id;
    std::optional<Uuid> node;
};
struct Cancel {
    Uuid task_id;
    std::optional<Uuid> node;
};
struct Trigger {
    Uuid task_id;
    std::optional<Uuid> node;
};

}  // namespace cmd::task

using TaskCommands = std::variant<cmd::task::Ls, cmd::task::New, cmd::task::Get, cmd::task::Update, cmd::task::Move,
                                  cmd::task::MoveAbort, cmd::task::Rm, cmd::task::Cancel, cmd::task::Trigger>;

}  // namespace vesk::cli
