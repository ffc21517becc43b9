#pragma once
// Scheduled task, notification and task move requests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/requests/common.hpp"

namespace vesk::wire::req {

// `create_task`
struct CreateTask {
    static constexpr RequestKind kind = RequestKind::CreateTask;
    std::optional<std::string> name;
    TaskExecutor executor;
    std::string working_dir;
    TaskSchedule schedule;
    std::optional<Uuid> project_id;
    std::map<std::string, std::string> env;
    std::optional<std::uint64_t> timeout_seconds;
    std::uint32_t max_retries{};
    std::uint64_t retry_delay_seconds{};
    bool notify_on_success{};
    bool notify_on_failure{};
    std::optional<std::string> node_id;
    bool operator==(const CreateTask&) const = default;
};

// `list_tasks`
struct ListTasks {
    static constexpr RequestKind kind = RequestKind::ListTasks;
    bool operator==(const ListTasks&) const = default;
};

// `get_notifications`
struct GetNotifications {
    static constexpr RequestKind kind = RequestKind::GetNotifications;
    std::int64_t since_ms{};
    bool operator==(const GetNotifications&) const = default;
};

// `get_task`
struct GetTask {
    static constexpr RequestKind kind = RequestKind::GetTask;
    Uuid task_id;
    std::optional<std::string> node_id;
    bool operator==(const GetTask&) const = default;
};

// `list_task_runs`
struct ListTaskRuns {
    static constexpr RequestKind kind = RequestKind::ListTaskRuns;
    Uuid task_id;
    std::optional<std::string> node_id;
    bool operator==(const ListTaskRuns&) const = default;
};

// `update_task`
struct UpdateTask {
    static constexpr RequestKind kind = RequestKind::UpdateTask;
    Uuid task_id;
    std::optional<std::string> name;
    std::optional<TaskExecutor> executor;
    std::optional<std::string> working_dir;
    std::optional<TaskSchedule> schedule;
    TriState<Uuid> project_id;  // none keeps it, some(none) clears it
    std::optional<std::map<std::string, std::string>> env;
    TriState<std::uint64_t> timeout_seconds;  // none keeps it, some(none) clears it
    std::optional<std::uint32_t> max_retries;
    std::optional<std::uint64_t> retry_delay_seconds;
    std::optional<bool> notify_on_success;
    std::optional<bool> notify_on_failure;
    std::optional<std::string> node_id;
    bool operator==(const UpdateTask&) const = default;
};

// `delete_task`
struct DeleteTask {
    static constexpr RequestKind kind = RequestKind::DeleteTask;
    Uuid task_id;
    std::optional<std::string> node_id;
    bool operator==(const DeleteTask&) const = default;
};

// `cancel_task`
struct CancelTask {
    static constexpr RequestKind kind = RequestKind::CancelTask;
    Uuid task_id;
    std::optional<std::string> node_id;
    bool operator==(const CancelTask&) const = default;
};

// `trigger_task`
struct TriggerTask {
    static constexpr RequestKind kind = RequestKind::TriggerTask;
    Uuid task_id;
    std::optional<std::string> node_id;
    bool operator==(const TriggerTask&) const = default;
};

// `clear_task_runs`
struct ClearTaskRuns {
    static constexpr RequestKind kind = RequestKind::ClearTaskRuns;
    Uuid task_id;
    std::optional<std::string> node_id;
    bool operator==(const ClearTaskRuns&) const = default;
};

// `move_task`
struct MoveTask {
    static constexpr RequestKind kind = RequestKind::MoveTask;
    Uuid operation_id;
    Uuid task_id;
    std::string source_node_id;
    std::string target_node_id;
    std::optional<Uuid> destination_project_id;
    std::string destination_working_dir;
    bool operator==(const MoveTask&) const = default;
};

// `abort_task_move`
struct AbortTaskMove {
    static constexpr RequestKind kind = RequestKind::AbortTaskMove;
    Uuid operation_id;
    std::string source_node_id;
    std::string target_node_id;
    bool operator==(const AbortTaskMove&) const = default;
};

// `task_move_step`
struct TaskMoveStep {
    static constexpr RequestKind kind = RequestKind::TaskMoveStep;
    wire::TaskMoveStep step;
    bool operator==(const TaskMoveStep&) const = default;
};

}  // namespace vesk::wire::req
