// Task, task run and task move messages.

#include "wire/messages/tasks.hpp"

#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::TaskCreated, "ServerMessage", "TaskCreated", "task_created",
                           field<&m::TaskCreated::task>("task"));
VESK_WIRE_DESCRIBE_VARIANT(m::TaskList, "ServerMessage", "TaskList", "task_list", field<&m::TaskList::tasks>("tasks"));
VESK_WIRE_DESCRIBE_VARIANT(m::TaskUpdated, "ServerMessage", "TaskUpdated", "task_updated",
                           field<&m::TaskUpdated::task>("task"));
VESK_WIRE_DESCRIBE_VARIANT(m::TaskDeleted, "ServerMessage", "TaskDeleted", "task_deleted",
                           field<&m::TaskDeleted::task_id>("task_id"));
VESK_WIRE_DESCRIBE_VARIANT(m::TaskRunList, "ServerMessage", "TaskRunList", "task_run_list",
                           field<&m::TaskRunList::task_id>("task_id"), field<&m::TaskRunList::runs>("runs"));
VESK_WIRE_DESCRIBE_VARIANT(m::TaskRunUpdated, "ServerMessage", "TaskRunUpdated", "task_run_updated",
                           field<&m::TaskRunUpdated::run>("run"));
VESK_WIRE_DESCRIBE_VARIANT(m::TaskMoveStepResult, "ServerMessage", "TaskMoveStepResult", "task_move_step_result",
                           field<&m::TaskMoveStepResult::operation_id>("operation_id"),
                           field<&m::TaskMoveStepResult::phase>("phase"),
                           field<&m::TaskMoveStepResult::bundle>("bundle", optional_defaulted),
                           field<&m::TaskMoveStepResult::task>("task", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::TaskMoved, "ServerMessage", "TaskMoved", "task_moved",
                           field<&m::TaskMoved::operation_id>("operation_id"), field<&m::TaskMoved::task>("task"));
VESK_WIRE_DESCRIBE_VARIANT(m::TaskMoveFailed, "ServerMessage", "TaskMoveFailed", "task_move_failed",
                           field<&m::TaskMoveFailed::operation_id>("operation_id"),
                           field<&m::TaskMoveFailed::task_id>("task_id"),
                           field<&m::TaskMoveFailed::message>("message"),
                           field<&m::TaskMoveFailed::recoverable>("recoverable"));
VESK_WIRE_DESCRIBE_VARIANT(m::TaskMoveAborted, "ServerMessage", "TaskMoveAborted", "task_move_aborted",
                           field<&m::TaskMoveAborted::operation_id>("operation_id"),
                           field<&m::TaskMoveAborted::task_id>("task_id"));

namespace vesk::wire::messages {

void add_tasks(BodyTable<ServerKind>& t) {
    t.add<msg::TaskCreated>();
    t.add<msg::TaskList>();
    t.add<msg::TaskUpdated>();
    t.add<msg::TaskDeleted>();
    t.add<msg::TaskRunList>();
    t.add<msg::TaskRunUpdated>();
    t.add<msg::TaskMoveStepResult>();
    t.add<msg::TaskMoved>();
    t.add<msg::TaskMoveFailed>();
    t.add<msg::TaskMoveAborted>();
}

}  // namespace vesk::wire::messages
