// Frames of the task, task run and task move kinds and their records.

#include <gtest/gtest.h>

#include "wire/tests/fixtures.hpp"

namespace vesk::wire {
namespace {

using testing::check_fixtures;
using testing::Fixture;

TEST(TaskMessages, ReadWithTheirPresenceRules) {
    const Fixture cases[] = {
        {R"({"type":"task_deleted","task_id":"$U"})", "TaskDeleted { task_id: $U }"},
        {R"({"type":"task_run_list","task_id":"$U","runs":[]})", "TaskRunList { task_id: $U, runs: [] }"},
        {R"(["task_run_list","$U"])", "error: invalid length 1, expected struct variant ServerMessage::TaskRunList with 2 elements"},
        {R"({"type":"task_run_list","task_id":"$U"})", "error: missing field `runs`"},
        {R"({"type":"task_list","tasks":[]})", "TaskList { tasks: [] }"},
        {R"({"type":"task_created","task":{}})", "error: missing field `id`"},
        {R"({"type":"task_move_step_result","operation_id":"$U","phase":"source_committed"})", "TaskMoveStepResult { operation_id: $U, phase: SourceCommitted, bundle: None, task: None }"},
        {R"({"type":"task_move_step_result","operation_id":"$U","phase":{"complete":null},"bundle":null,"task":null})", "TaskMoveStepResult { operation_id: $U, phase: Complete, bundle: None, task: None }"},
        {R"({"type":"task_move_step_result","operation_id":"$U","phase":"Prepared"})", "error: unknown variant `Prepared`, expected one of `prepared`, `staged`, `aborting`, `source_committed`, `activated`, `complete`, `aborted`"},
        {R"({"type":"task_move_step_result","operation_id":"$U","phase":null})", "error: invalid type: null, expected string or map"},
        {R"({"type":"task_move_step_result","operation_id":"$U"})", "error: missing field `phase`"},
        {R"({"type":"task_move_step_result"})", "error: missing field `operation_id`"},
        {R"(["task_move_step_result","$U","staged"])", "TaskMoveStepResult { operation_id: $U, phase: Staged, bundle: None, task: None }"},
        {R"(["task_move_step_result","$U","staged",null])", "TaskMoveStepResult { operation_id: $U, phase: Staged, bundle: None, task: None }"},
        {R"(["task_move_step_result","$U","staged",null,null])", "TaskMoveStepResult { operation_id: $U, phase: Staged, bundle: None, task: None }"},
        {R"(["task_move_step_result","$U","staged",null,null,1])", "error: invalid length 5, expected 4 elements in sequence"},
        {R"(["task_move_step_result","$U"])", "error: invalid length 1, expected struct variant ServerMessage::TaskMoveStepResult with 4 elements"},
        {R"(["task_move_step_result"])", "error: invalid length 0, expected struct variant ServerMessage::TaskMoveStepResult with 4 elements"},
        {R"({"type":"task_move_step_result","operation_id":"$U","phase":"staged","bundle":null,"bundle":null})", "error: duplicate field `bundle`"},
        {R"({"type":"task_moved","operation_id":"$U"})", "error: missing field `task`"},
        {R"({"type":"task_moved","operation_id":"$U","task":null})", "error: invalid type: null, expected struct Task"},
        {R"(["task_moved","$U"])", "error: invalid length 1, expected struct variant ServerMessage::TaskMoved with 2 elements"},
        {R"({"type":"task_move_failed","operation_id":"$U","task_id":"$U","message":"m","recoverable":"true"})", "error: invalid type: string \"true\", expected a boolean"},
        {R"({"type":"task_move_failed","operation_id":"$U","task_id":"$U","message":"m","recoverable":1})", "error: invalid type: integer `1`, expected a boolean"},
        {R"({"type":"task_move_failed","operation_id":"$U","task_id":"$U","recoverable":true})", "error: missing field `message`"},
        {R"(["task_move_failed","$U","$U","m"])", "error: invalid length 3, expected struct variant ServerMessage::TaskMoveFailed with 4 elements"},
        {R"(["task_move_failed","$U","$U","m",false])", "TaskMoveFailed { operation_id: $U, task_id: $U, message: \"m\", recoverable: false }"},
        {R"({"type":"task_move_aborted","operation_id":"$U","task_id":"$U","message":"x"})", "TaskMoveAborted { operation_id: $U, task_id: $U }"},
        {R"(["task_move_aborted","$U","$U",1])", "error: invalid length 3, expected 2 elements in sequence"},
    };
    check_fixtures(cases);
}

TEST(TaskMessages, CarryWholeTaskRecords) {
    const Fixture cases[] = {
        {R"({"type":"task_created","task":$TK})", "TaskCreated { task: $TKD }"},
        {R"({"type":"task_updated","task":$TK,"node_id":"x"})", "TaskUpdated { task: $TKD }"},
        {R"({"type":"task_list","tasks":[$TK,$TK]})", "TaskList { tasks: [$TKD, $TKD] }"},
        {R"({"type":"task_list","tasks":[$TK,{"id":"$U"}]})", "error: missing field `executor`"},
        {R"({"type":"task_list","tasks":null})", "error: invalid type: null, expected a sequence"},
        {R"(["task_moved","$U",$TK])", "TaskMoved { operation_id: $U, task: $TKD }"},
        {R"({"type":"task_moved","operation_id":"$U","task":5})", "error: invalid type: integer `5`, expected struct Task"},
        {R"({"type":"task_move_step_result","operation_id":"$U","phase":"activated","task":$TK})",
         "TaskMoveStepResult { operation_id: $U, phase: Activated, bundle: None, task: Some($TKD) }"},
        {R"({"type":"task_move_step_result","operation_id":"$U","phase":"staged","bundle":{"operation_id":"$U","source_node_id":"$U","target_node_id":"$U","destination_project_id":null,"destination_working_dir":"/d","task":$TK,"runs":[]}})",
         "TaskMoveStepResult { operation_id: $U, phase: Staged, bundle: Some(TaskMoveBundle { operation_id: $U, source_node_id: $U, target_node_id: $U, destination_project_id: None, destination_working_dir: \"/d\", task: $TKD, runs: [] }), task: None }"},
        {R"({"type":"task_move_step_result","operation_id":"$U","phase":"staged","bundle":{"operation_id":"$U"}})", "error: missing field `source_node_id`"},
        {R"({"type":"task_run_updated","run":{"id":"$U","task_id":"$U","attempt":1,"status":"timed_out","started_at":"$T","exit_code":-9}})",
         "TaskRunUpdated { run: TaskRun { id: $U, task_id: $U, session_id: None, attempt: 1, status: TimedOut, started_at: $T, finished_at: None, exit_code: Some(-9), output: None } }"},
        {R"(["task_run_list","$U",[["$U","$U",null,2,"running","$T",null,null,null]]])",
         "TaskRunList { task_id: $U, runs: [TaskRun { id: $U, task_id: $U, session_id: None, attempt: 2, status: Running, started_at: $T, finished_at: None, exit_code: None, output: None }] }"},
        {R"({"type":"task_run_updated","run":null})", "error: invalid type: null, expected struct TaskRun"},
    };
    check_fixtures(cases);
}

}  // namespace
}  // namespace vesk::wire
