#pragma once
// Scheduled tasks, their runs, and the bundle that carries both when a task
// moves from one node to another.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct Task {
    Uuid id;
    std::optional<Uuid> project_id;
    std::optional<Uuid> node_id;
    std::optional<std::string> name;
    TaskExecutor executor;
    std::string working_dir;
    TaskSchedule schedule;
    TaskStatus status{};
    Timestamp created_at;
    std::optional<Timestamp> last_run_at;
    std::optional<Timestamp> next_run_at;
    std::optional<Uuid> session_id;
    std::optional<std::int32_t> last_exit_code;
    std::map<std::string, std::string> env;
    std::optional<std::uint64_t> timeout_seconds;
    std::uint32_t max_retries = 0;
    std::uint64_t retry_delay_seconds = 0;
    bool notify_on_success = false;
    bool notify_on_failure = false;

    bool operator==(const Task&) const = default;
};

struct TaskRun {
    Uuid id;
    Uuid task_id;
    std::optional<Uuid> session_id;
    std::uint32_t attempt = 0;
    TaskRunStatus status{};
    Timestamp started_at;
    std::optional<Timestamp> finished_at;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> output;

    bool operator==(const TaskRun&) const = default;
};

struct TaskMoveBundle {
    Uuid operation_id;
    Uuid source_node_id;
    Uuid target_node_id;
    std::optional<Uuid> destination_project_id;
    std::string destination_working_dir;
    Task task;
    std::vector<TaskRun> runs;

    bool operator==(const TaskMoveBundle&) const = default;
};

// One step of moving a task between nodes (tag `type`); only clients write
// it and only daemons read it.
namespace task_move_step {
struct Prepare {
    Uuid operation_id;
    Uuid task_id;
    Uuid source_node_id;
    Uuid target_node_id;
    std::optional<Uuid> destination_project_id;
    std::string destination_working_dir;
    bool operator==(const Prepare&) const = default;
};
struct Stage {
    TaskMoveBundle bundle;
    bool operator==(const Stage&) const = default;
};
struct CommitSource {
    Uuid operation_id;
    bool operator==(const CommitSource&) const = default;
};
struct ActivateTarget {
    Uuid operation_id;
    bool operator==(const ActivateTarget&) const = default;
};
struct FinalizeSource {
    Uuid operation_id;
    bool operator==(const FinalizeSource&) const = default;
};
struct Abort {
    Uuid operation_id;
    std::string reason;
    bool operator==(const Abort&) const = default;
};
}  // namespace task_move_step
using TaskMoveStep = std::variant<task_move_step::Prepare, task_move_step::Stage, task_move_step::CommitSource,
                                  task_move_step::ActivateTarget, task_move_step::FinalizeSource,
                                  task_move_step::Abort>;

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::Task);
VESK_WIRE_DECLARE(vesk::wire::TaskRun);
VESK_WIRE_DECLARE(vesk::wire::TaskMoveBundle);
VESK_WIRE_DECLARE(vesk::wire::TaskMoveStep);
