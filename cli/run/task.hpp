#pragma once
// `vesk task ...`: scheduled tasks, and their hand-over between nodes.

#include <string>
#include <string_view>

#include "cli/tree/task.hpp"
#include "cli/connect/daemon_connection.hpp"
#include "util/error.hpp"
#include "wire/records/task.hpp"

namespace vesk::cli {

Status run_task_command(const TaskCommands& command, connect::DaemonConnection& connection);

// "once", "cron:<expr>" (underscores stand for blanks) or "interval:<secs>".
Result<wire::TaskSchedule> parse_task_schedule(std::string_view text);

// "once", "cron:<expr>", "every <n>s".
std::string schedule_text(const wire::TaskSchedule& schedule);

// The detail view of `task get`.
std::string task_detail(const wire::Task& task);

}  // namespace vesk::cli
