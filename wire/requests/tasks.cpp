// Field tables of the scheduled task, notification and task move requests.

#include "wire/requests/tasks.hpp"

#include "wire/requests/groups.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE_VARIANT(req::CreateTask, "ClientMessage", "CreateTask", "create_task",
                           field<&req::CreateTask::name>("name", optional),
                           field<&req::CreateTask::executor>("executor"),
                           field<&req::CreateTask::working_dir>("working_dir"),
                           field<&req::CreateTask::schedule>("schedule"),
                           field<&req::CreateTask::project_id>("project_id", optional),
                           field<&req::CreateTask::env>("env"),
                           field<&req::CreateTask::timeout_seconds>("timeout_seconds", optional),
                           field<&req::CreateTask::max_retries>("max_retries"),
                           field<&req::CreateTask::retry_delay_seconds>("retry_delay_seconds"),
                           field<&req::CreateTask::notify_on_success>("notify_on_success"),
                           field<&req::CreateTask::notify_on_failure>("notify_on_failure"),
                           field<&req::CreateTask::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListTasks, "ClientMessage", "ListTasks", "list_tasks");
VESK_WIRE_DESCRIBE_VARIANT(req::GetNotifications, "ClientMessage", "GetNotifications", "get_notifications",
                           field<&req::GetNotifications::since_ms>("since_ms"));
VESK_WIRE_DESCRIBE_VARIANT(req::GetTask, "ClientMessage", "GetTask", "get_task",
                           field<&req::GetTask::task_id>("task_id"),
                           field<&req::GetTask::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListTaskRuns, "ClientMessage", "ListTaskRuns", "list_task_runs",
                           field<&req::ListTaskRuns::task_id>("task_id"),
                           field<&req::ListTaskRuns::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::UpdateTask, "ClientMessage", "UpdateTask", "update_task",
                           field<&req::UpdateTask::task_id>("task_id"),
                           field<&req::UpdateTask::name>("name", optional),
                           field<&req::UpdateTask::executor>("executor", optional),
                           field<&req::UpdateTask::working_dir>("working_dir", optional),
                           field<&req::UpdateTask::schedule>("schedule", optional),
                           field<&req::UpdateTask::project_id>("project_id", optional, flag::omit_when_absent),
                           field<&req::UpdateTask::env>("env", optional),
                           field<&req::UpdateTask::timeout_seconds>("timeout_seconds", optional, flag::omit_when_absent),
                           field<&req::UpdateTask::max_retries>("max_retries", optional),
                           field<&req::UpdateTask::retry_delay_seconds>("retry_delay_seconds", optional),
                           field<&req::UpdateTask::notify_on_success>("notify_on_success", optional),
                           field<&req::UpdateTask::notify_on_failure>("notify_on_failure", optional),
                           field<&req::UpdateTask::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::DeleteTask, "ClientMessage", "DeleteTask", "delete_task",
                           field<&req::DeleteTask::task_id>("task_id"),
                           field<&req::DeleteTask::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::CancelTask, "ClientMessage", "CancelTask", "cancel_task",
                           field<&req::CancelTask::task_id>("task_id"),
                           field<&req::CancelTask::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::TriggerTask, "ClientMessage", "TriggerTask", "trigger_task",
                           field<&req::TriggerTask::task_id>("task_id"),
                           field<&req::TriggerTask::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ClearTaskRuns, "ClientMessage", "ClearTaskRuns", "clear_task_runs",
                           field<&req::ClearTaskRuns::task_id>("task_id"),
                           field<&req::ClearTaskRuns::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::MoveTask, "ClientMessage", "MoveTask", "move_task",
                           field<&req::MoveTask::operation_id>("operation_id"),
                           field<&req::MoveTask::task_id>("task_id"),
                           field<&req::MoveTask::source_node_id>("source_node_id"),
                           field<&req::MoveTask::target_node_id>("target_node_id"),
                           field<&req::MoveTask::destination_project_id>("destination_project_id", optional),
                           field<&req::MoveTask::destination_working_dir>("destination_working_dir"));
VESK_WIRE_DESCRIBE_VARIANT(req::AbortTaskMove, "ClientMessage", "AbortTaskMove", "abort_task_move",
                           field<&req::AbortTaskMove::operation_id>("operation_id"),
                           field<&req::AbortTaskMove::source_node_id>("source_node_id"),
                           field<&req::AbortTaskMove::target_node_id>("target_node_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::TaskMoveStep, "ClientMessage", "TaskMoveStep", "task_move_step",
                           field<&req::TaskMoveStep::step>("step"));

namespace vesk::wire::requests {

void add_tasks(BodyTable<RequestKind>& t) {
    t.add<req::CreateTask>();
    t.add<req::ListTasks>();
    t.add<req::GetNotifications>();
    t.add<req::GetTask>();
    t.add<req::ListTaskRuns>();
    t.add<req::UpdateTask>();
    t.add<req::DeleteTask>();
    t.add<req::CancelTask>();
    t.add<req::TriggerTask>();
    t.add<req::ClearTaskRuns>();
    t.add<req::MoveTask>();
    t.add<req::AbortTaskMove>();
    t.add<req::TaskMoveStep>();
}

}  // namespace vesk::wire::requests
