// `vesk task`: scheduled tasks on the cluster's nodes.

#include "cli/tree/tree.hpp"

namespace vesk::cli {

namespace {

Arg task_id() { return pos("task_id").uuid().required().help("Task ID (UUID)"); }
Arg owner_node() { return opt("node").shown_as("NODE_ID").uuid().help("Node UUID that owns the task"); }

template <typename T>
T task_on_node(args::Reader& r) {
    return T{.task_id = r.need<Uuid>("task_id"), .node = r.maybe<Uuid>("node")};
}

}  // namespace

std::vector<Command> task_subcommands() {
    return args::list_of<Command>(
        Command{.name = "ls",
                .about = "List all tasks",
                .args = {opt("node").shown_as("NODE_ID").uuid().help("Only show tasks owned by this node UUID")}},
        Command{.name = "new",
                .about = "Create a new task",
                .long_about = "Create a new task.\n\nSchedule formats: once            - run once immediately "
                              "cron:EXPR       - cron expression (e.g. cron:0_*_*_*_*) interval:N      - repeat "
                              "every N seconds",
                .args = {opt("cmd").letter('c').required().help("Shell command to run"),
                         opt("dir").letter('d').default_to(".").help("Working directory"),
                         opt("schedule").letter('s').default_to("once").help(
                             "Schedule: \"once\", \"cron:<expr>\", or \"interval:<secs>\""),
                         opt("name").help("Optional task name"),
                         opt("project").uuid().help("Associate with a project ID"),
                         opt("node").shown_as("NODE_ID").uuid().help("Node UUID that should own and run the task")}},
        Command{.name = "get", .about = "Get details of a specific task", .args = {task_id(), owner_node()}},
        Command{.name = "update",
                .about = "Update an existing task",
                .args = {task_id(), opt("cmd").letter('c').help("New shell command"),
                         opt("dir").letter('d').help("New working directory"),
                         opt("schedule").letter('s').help("New schedule (same format as `new --schedule`)"),
                         opt("name").help("New name"), owner_node()}},
        Command{.name = "move",
                .about = "Move a task and its run history to another node",
                .args = {task_id(),
                         opt("from_node").shown_as("NODE_ID").uuid().required().help(
                             "Node UUID that currently owns the task"),
                         opt("to_node").shown_as("NODE_ID").uuid().required().help("Destination node UUID"),
                         opt("working_dir").shown_as("PATH").required().help(
                             "Working directory to use on the destination node"),
                         opt("project").shown_as("PROJECT_ID").uuid().help(
                             "Project ID to associate with the task on the destination node"),
                         opt("operation_id").uuid().help(
                             "Reuse a previous move operation ID when recovering or retrying")}},
        Command{.name = "move-abort",
                .about = "Abort and clean up a recoverable task move",
                .args = {opt("operation_id").uuid().required().help("Move operation ID reported by `task move`"),
                         opt("from_node").shown_as("NODE_ID").uuid().required().help(
                             "Source node UUID used for the move"),
                         opt("to_node").shown_as("NODE_ID").uuid().required().help(
                             "Destination node UUID used for the move")}},
        Command{.name = "rm", .about = "Delete a task", .args = {task_id(), owner_node()}},
        Command{.name = "cancel", .about = "Cancel a running or pending task", .args = {task_id(), owner_node()}},
        Command{.name = "trigger",
                .about = "Trigger a task immediately, regardless of its schedule",
                .args = {task_id(), owner_node()}}
    );
}

args::Read<TaskCommands> read_task_commands(args::Matches& matches) {
    using R = args::Reader;
    namespace t = cmd::task;
    return args::read_subcommand<TaskCommands>(matches, {
        {"ls", [](R& r) -> TaskCommands { return t::Ls{.node = r.maybe<Uuid>("node")}; }},
        {"new", [](R& r) -> TaskCommands {
             return t::New{.cmd = r.need<std::string>("cmd"),
                           .dir = r.need<std::string>("dir"),
                           .schedule = r.need<std::string>("schedule"),
                           .name = r.maybe<std::string>("name"),
                           .project = r.maybe<Uuid>("project"),
                           .node = r.maybe<Uuid>("node")};
         }},
        {"get", [](R& r) -> TaskCommands { return task_on_node<t::Get>(r); }},
        {"update", [](R& r) -> TaskCommands {
             return t::Update{.task_id = r.need<Uuid>("task_id"),
                              .cmd = r.maybe<std::string>("cmd"),
                              .dir = r.maybe<std::string>("dir"),
                              .schedule = r.maybe<std::string>("schedule"),
                              .name = r.maybe<std::string>("name"),
                              .node = r.maybe<Uuid>("node")};
         }},
        {"move", [](R& r) -> TaskCommands {
             return t::Move{.task_id = r.need<Uuid>("task_id"),
                            .from_node = r.need<Uuid>("from_node"),
                            .to_node = r.need<Uuid>("to_node"),
                            .working_dir = r.need<std::string>("working_dir"),
                            .project = r.maybe<Uuid>("project"),
                            .operation_id = r.maybe<Uuid>("operation_id")};
         }},
        {"move-abort", [](R& r) -> TaskCommands {
             return t::MoveAbort{.operation_id = r.need<Uuid>("operation_id"),
                                 .from_node = r.need<Uuid>("from_node"),
                                 .to_node = r.need<Uuid>("to_node")};
         }},
        {"rm", [](R& r) -> TaskCommands { return task_on_node<t::Rm>(r); }},
        {"cancel", [](R& r) -> TaskCommands { return task_on_node<t::Cancel>(r); }},
        {"trigger", [](R& r) -> TaskCommands { return task_on_node<t::Trigger>(r); }},
    });
}

}  // namespace vesk::cli
