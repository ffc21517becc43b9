#pragma once
// ServerMessage kinds with the daemon's scheduled tasks, their runs, and the
// moves of tasks between nodes. Tables in wire/messages/tasks.cpp.

#include <optional>
#include <string>
#include <vector>

#include "util/uuid.hpp"
#include "wire/enums.hpp"
#include "wire/records/task.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::msg {

// `task_created`: the answer to `create_task`.
struct TaskCreated {
    static constexpr ServerKind kind = ServerKind::TaskCreated;
    Task task;
    bool operator==(const TaskCreated&) const = default;
};

// `task_list`: the answer to `list_tasks`.
struct TaskList {
    static constexpr ServerKind kind = ServerKind::TaskList;
    std::vector<Task> tasks;
    bool operator==(const TaskList&) const = default;
};

// `task_updated`: the answer to `update_task`, and pushed on changes.
struct TaskUpdated {
    static constexpr ServerKind kind = ServerKind::TaskUpdated;
    Task task;
    bool operator==(const TaskUpdated&) const = default;
};

// `task_deleted`: the answer to `delete_task`.
struct TaskDeleted {
    static constexpr ServerKind kind = ServerKind::TaskDeleted;
    Uuid task_id;
    bool operator==(const TaskDeleted&) const = default;
};

// `task_run_list`: the runs of one task.
struct TaskRunList {
    static constexpr ServerKind kind = ServerKind::TaskRunList;
    Uuid task_id;
    std::vector<TaskRun> runs;
    bool operator==(const TaskRunList&) const = default;
};

// `task_run_updated`: a run started, progressed or ended.
struct TaskRunUpdated {
    static constexpr ServerKind kind = ServerKind::TaskRunUpdated;
    TaskRun run;
    bool operator==(const TaskRunUpdated&) const = default;
};

// `task_move_step_result`: the phase a step of the move `operation_id` reached.
struct TaskMoveStepResult {
    static constexpr ServerKind kind = ServerKind::TaskMoveStepResult;
    Uuid operation_id;
    TaskMovePhase phase{};
    std::optional<TaskMoveBundle> bundle;
    std::optional<Task> task;
    bool operator==(const TaskMoveStepResult&) const = default;
};

// `task_moved`: the move is complete; the task as it now is.
struct TaskMoved {
    static constexpr ServerKind kind = ServerKind::TaskMoved;
    Uuid operation_id;
    Task task;
    bool operator==(const TaskMoved&) const = default;
};

// `task_move_failed`: the move failed; `recoverable` says whether to retry.
struct TaskMoveFailed {
    static constexpr ServerKind kind = ServerKind::TaskMoveFailed;
    Uuid operation_id;
    Uuid task_id;
    std::string message;
    bool recoverable = false;
    bool operator==(const TaskMoveFailed&) const = default;
};

// `task_move_aborted`: the move was aborted; the task stays where it was.
struct TaskMoveAborted {
    static constexpr ServerKind kind = ServerKind::TaskMoveAborted;
    Uuid operation_id;
    Uuid task_id;
    bool operator==(const TaskMoveAborted&) const = default;
};

}  // namespace vesk::wire::msg
