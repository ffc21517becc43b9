#include "cli/run/task.hpp"

#include <charconv>

#include <fmt/format.h>

#include "cli/conversions.hpp"
#include "cli/exchange.hpp"
#include "cli/lists.hpp"
#include "wire/messages/tasks.hpp"
#include "wire/requests/tasks.hpp"
#include "wire/text.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
namespace req = wire::req;
namespace t = cmd::task;
namespace schedule = wire::task_schedule;
using exchange::ask;
using exchange::body_of;
using exchange::name_of;
using exchange::print_out;

// Commands longer than this many bytes are cut to the second figure and "...".
constexpr std::size_t command_shown_whole_bytes = 30;
constexpr std::size_t command_cut_bytes = 27;
// The node and project columns show the start of the identifier.
constexpr std::size_t short_id_chars = 12;

constexpr std::string_view status_names[] = {"pending", "running", "completed", "failed", "cancelled"};

std::string_view status_name(wire::TaskStatus status) { return status_names[static_cast<std::size_t>(status)]; }

std::string short_id(const std::optional<Uuid>& id) { return id ? id->to_string().substr(0, short_id_chars) : "-"; }

std::optional<std::string> node_text(const std::optional<Uuid>& node) {
    if (!node) return std::nullopt;
    return node->to_string();
}

const std::string& command_of(const wire::Task& task) {
    return std::get<wire::task_executor::Shell>(task.executor).command_line;
}

std::string task_table(const std::vector<wire::Task>& tasks) {
    std::string out = fmt::format("{} {} {} {} {} COMMAND\n", pad("ID", 38), pad("STATUS", 10), pad("SCHEDULE", 20),
                                  pad("NODE", 12), pad("PROJECT", 12));
    for (const auto& task : tasks) {
        out += fmt::format("{} {} {} {} {} {}\n", pad(task.id.to_string(), 38), pad(status_name(task.status), 10),
                           pad(schedule_text(task.schedule), 20), pad(short_id(task.node_id), 12),
                           pad(short_id(task.project_id), 12),
                           cut_with_ellipsis(command_of(task), command_shown_whole_bytes, command_cut_bytes));
    }
    return out;
}

Status run(const t::Ls& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto list, ask<msg::TaskList>(connection, req::ListTasks{}));
    std::vector<wire::Task> shown;
    for (auto& task : list.tasks) {
        if (!c.node || task.node_id == c.node) shown.push_back(std::move(task));
    }
    if (shown.empty()) {
        print_out(c.node ? fmt::format("No tasks on node {}.\n", c.node->to_string()) : std::string("No tasks.\n"));
        return {};
    }
    print_out(task_table(shown));
    return {};
}

Status run(const t::New& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto parsed, parse_task_schedule(c.schedule));
    req::CreateTask request{};
    request.name = c.name;
    request.executor = wire::task_executor::Shell{c.cmd};
    request.working_dir = absolute_path_text(c.dir);
    request.schedule = std::move(parsed);
    request.project_id = c.project;
    request.node_id = node_text(c.node);
    VESK_TRY(auto created, ask<msg::TaskCreated>(connection, request));
    std::string out = fmt::format("Task created: {}\n", created.task.id.to_string());
    if (created.task.name) out += fmt::format("  Name: {}\n", shown_name(*created.task.name));
    print_out(out);
    return {};
}

Status run(const t::Get& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto list, ask<msg::TaskList>(connection, req::GetTask{.task_id = c.task_id, .node_id = node_text(c.node)}));
    if (list.tasks.empty()) return fail(fmt::format("task {} not found", c.task_id.to_string()));
    print_out(task_detail(list.tasks.front()));
    return {};
}

Status run(const t::Update& c, connect::DaemonConnection& connection) {
    req::UpdateTask request{};
    request.task_id = c.task_id;
    request.name = c.name;
    if (c.cmd) request.executor = wire::task_executor::Shell{*c.cmd};
    if (c.dir) request.working_dir = absolute_path_text(*c.dir);
    if (c.schedule) {
        VESK_TRY(auto parsed, parse_task_schedule(*c.schedule));
        request.schedule = std::move(parsed);
    }
    request.node_id = node_text(c.node);
    VESK_TRY(auto updated, ask<msg::TaskUpdated>(connection, request));
    print_out(fmt::format("Task {} updated.\n", updated.task.id.to_string()));
    return {};
}

Status run(const t::Rm& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto deleted,
             ask<msg::TaskDeleted>(connection, req::DeleteTask{.task_id = c.task_id, .node_id = node_text(c.node)}));
    print_out(fmt::format("Task {} deleted.\n", deleted.task_id.to_string()));
    return {};
}

Status run(const t::Cancel& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto updated,
             ask<msg::TaskUpdated>(connection, req::CancelTask{.task_id = c.task_id, .node_id = node_text(c.node)}));
    print_out(fmt::format("Task {} cancelled.\n", updated.task.id.to_string()));
    return {};
}

Status run(const t::Trigger& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto updated,
             ask<msg::TaskUpdated>(connection, req::TriggerTask{.task_id = c.task_id, .node_id = node_text(c.node)}));
    print_out(fmt::format("Task {} triggered (status: {}).\n", updated.task.id.to_string(),
                          status_name(updated.task.status)));
    return {};
}

std::string escaped_literal(std::string_view text) {
    std::string out;
    wire::append_quoted(out, text);
    return out;
}

std::string move_failure(const t::Move& c, const msg::TaskMoveFailed& failed, const Uuid& operation,
                         const std::string& working_dir) {
    std::string hint = failed.recoverable ? "The move can be retried with the same operation ID."
                                          : "Resolve the reported issue before retrying with the same operation ID.";
    std::string retry = fmt::format("vesk task move {} --from-node {} --to-node {} --working-dir {}",
                                    c.task_id.to_string(), c.from_node.to_string(), c.to_node.to_string(),
                                    escaped_literal(working_dir));
    if (c.project) retry += " --project " + c.project->to_string();
    retry += " --operation-id " + operation.to_string();
    return fmt::format("task move failed: {}\n{}\nRetry: {}", failed.message, hint, retry);
}

// The move replies of other operations are pushes like any other; a reply
// whose body did not read is kept, to be reported as unexpected.
template <class Reply>
bool of_operation(const wire::ServerMessage& reply, const Uuid& operation) {
    const auto* body = reply.get<Reply>();
    return !body || body->operation_id == operation;
}

Status run(const t::Move& c, connect::DaemonConnection& connection) {
    Uuid operation = c.operation_id.value_or(Uuid::random_v4());
    if (!c.operation_id) print_out(fmt::format("Move operation ID: {}\n", operation.to_string()));
    std::string working_dir = absolute_path_text(c.working_dir);
    req::MoveTask request{.operation_id = operation, .task_id = c.task_id, .source_node_id = c.from_node.to_string(),
                          .target_node_id = c.to_node.to_string(), .destination_project_id = c.project,
                          .destination_working_dir = working_dir};
    VESK_TRY_STATUS(exchange::send(connection, request));
    VESK_TRY(auto reply, exchange::await_any(connection, {name_of<msg::TaskMoved>(), name_of<msg::TaskMoveFailed>()},
                                             [&](const wire::ServerMessage& m) {
                                                 return m.kind() == wire::ServerKind::TaskMoved
                                                            ? of_operation<msg::TaskMoved>(m, operation)
                                                            : of_operation<msg::TaskMoveFailed>(m, operation);
                                             }));
    if (const auto* failed = reply.get<msg::TaskMoveFailed>()) {
        return fail(move_failure(c, *failed, operation, working_dir));
    }
    VESK_TRY(auto moved, body_of<msg::TaskMoved>(reply));
    print_out(fmt::format("Task {} moved to node {}.\n", moved.task.id.to_string(), c.to_node.to_string()));
    return {};
}

Status run(const t::MoveAbort& c, connect::DaemonConnection& connection) {
    req::AbortTaskMove request{.operation_id = c.operation_id, .source_node_id = c.from_node.to_string(),
                               .target_node_id = c.to_node.to_string()};
    VESK_TRY_STATUS(exchange::send(connection, request));
    VESK_TRY(auto reply, exchange::await_any(connection, {name_of<msg::TaskMoveAborted>()},
                                             [&](const wire::ServerMessage& m) {
                                                 return of_operation<msg::TaskMoveAborted>(m, c.operation_id);
                                             }));
    VESK_TRY(auto aborted, body_of<msg::TaskMoveAborted>(reply));
    print_out(fmt::format("Task move for {} aborted.\n", aborted.task_id.to_string()));
    return {};
}

// An unsigned decimal that fits 64 bits, with one optional leading "+".
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

Result<wire::TaskSchedule> parse_task_schedule(std::string_view text) {
    constexpr std::string_view cron_prefix = "cron:";
    constexpr std::string_view interval_prefix = "interval:";
    if (text == "once") return schedule::OneShot{};
    if (text.starts_with(cron_prefix)) {
        std::string expression(text.substr(cron_prefix.size()));
        for (char& ch : expression) {
            if (ch == '_') ch = ' ';
        }
        return schedule::Cron{std::move(expression)};
    }
    if (text.starts_with(interval_prefix)) {
        auto seconds = parse_seconds(text.substr(interval_prefix.size()));
        if (!seconds) return fail("interval value must be a positive integer of seconds");
        return schedule::Interval{*seconds};
    }
    return fail(fmt::format(
        "invalid schedule '{}': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'", text));
}

std::string schedule_text(const wire::TaskSchedule& value) {
    if (const auto* cron = std::get_if<schedule::Cron>(&value)) return "cron:" + cron->expression;
    if (const auto* interval = std::get_if<schedule::Interval>(&value)) {
        return fmt::format("every {}s", interval->seconds);
    }
    return "once";
}

std::string task_detail(const wire::Task& task) {
    std::string out = fmt::format("ID:       {}\n", task.id.to_string());
    auto line = [&](std::string_view label, std::string_view value) { out += fmt::format("{}{}\n", label, value); };
    auto time_line = [&](std::string_view label, const std::optional<wire::Timestamp>& time) {
        if (time) line(label, wire::format_timestamp_utc(*time));
    };
    if (task.name) line("Name:     ", shown_name(*task.name));
    line("Status:   ", status_name(task.status));
    if (task.node_id) line("Node:     ", task.node_id->to_string());
    line("Dir:      ", shown_name(task.working_dir));
    line("Command:  ", command_of(task));
    line("Schedule: ", schedule_text(task.schedule));
    if (task.project_id) line("Project:  ", task.project_id->to_string());
    if (task.session_id) line("Session:  ", task.session_id->to_string());
    if (task.last_exit_code) line("Exit:     ", std::to_string(*task.last_exit_code));
    line("Created:  ", wire::format_timestamp_utc(task.created_at));
    time_line("Last run: ", task.last_run_at);
    time_line("Next run: ", task.next_run_at);
    return out;
}

Status run_task_command(const TaskCommands& command, connect::DaemonConnection& connection) {
    return std::visit([&](const auto& c) { return run(c, connection); }, command);
}

}  // namespace vesk::cli
