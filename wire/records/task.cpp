// Field tables of the task records and of the task move step.

#include "wire/records/task.hpp"

#include "wire/engine.hpp"

namespace step = vesk::wire::task_move_step;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(Task, "Task",
                   field<&Task::id>("id"),
                   field<&Task::project_id>("project_id", optional),
                   field<&Task::node_id>("node_id", optional_defaulted),
                   field<&Task::name>("name", optional),
                   field<&Task::executor>("executor"),
                   field<&Task::working_dir>("working_dir"),
                   field<&Task::schedule>("schedule"),
                   field<&Task::status>("status"),
                   field<&Task::created_at>("created_at"),
                   field<&Task::last_run_at>("last_run_at", optional),
                   field<&Task::next_run_at>("next_run_at", optional),
                   field<&Task::session_id>("session_id", optional),
                   field<&Task::last_exit_code>("last_exit_code", optional),
                   field<&Task::env>("env", defaulted),
                   field<&Task::timeout_seconds>("timeout_seconds", optional_defaulted),
                   field<&Task::max_retries>("max_retries", defaulted),
                   field<&Task::retry_delay_seconds>("retry_delay_seconds", defaulted),
                   field<&Task::notify_on_success>("notify_on_success", defaulted),
                   field<&Task::notify_on_failure>("notify_on_failure", defaulted));

VESK_WIRE_DESCRIBE(TaskRun, "TaskRun",
                   field<&TaskRun::id>("id"),
                   field<&TaskRun::task_id>("task_id"),
                   field<&TaskRun::session_id>("session_id", optional),
                   field<&TaskRun::attempt>("attempt"),
                   field<&TaskRun::status>("status"),
                   field<&TaskRun::started_at>("started_at"),
                   field<&TaskRun::finished_at>("finished_at", optional),
                   field<&TaskRun::exit_code>("exit_code", optional),
                   field<&TaskRun::output>("output", optional));

VESK_WIRE_DESCRIBE(TaskMoveBundle, "TaskMoveBundle",
                   field<&TaskMoveBundle::operation_id>("operation_id"),
                   field<&TaskMoveBundle::source_node_id>("source_node_id"),
                   field<&TaskMoveBundle::target_node_id>("target_node_id"),
                   field<&TaskMoveBundle::destination_project_id>("destination_project_id", optional),
                   field<&TaskMoveBundle::destination_working_dir>("destination_working_dir"),
                   field<&TaskMoveBundle::task>("task"),
                   field<&TaskMoveBundle::runs>("runs"));

VESK_WIRE_DESCRIBE_TAGGED(TaskMoveStep, "type", "TaskMoveStep");
VESK_WIRE_DESCRIBE_VARIANT(step::Prepare, "TaskMoveStep", "Prepare", "prepare",
                           field<&step::Prepare::operation_id>("operation_id"),
                           field<&step::Prepare::task_id>("task_id"),
                           field<&step::Prepare::source_node_id>("source_node_id"),
                           field<&step::Prepare::target_node_id>("target_node_id"),
                           field<&step::Prepare::destination_project_id>("destination_project_id", optional),
                           field<&step::Prepare::destination_working_dir>("destination_working_dir"));
VESK_WIRE_DESCRIBE_VARIANT(step::Stage, "TaskMoveStep", "Stage", "stage", field<&step::Stage::bundle>("bundle"));
VESK_WIRE_DESCRIBE_VARIANT(step::CommitSource, "TaskMoveStep", "CommitSource", "commit_source",
                           field<&step::CommitSource::operation_id>("operation_id"));
VESK_WIRE_DESCRIBE_VARIANT(step::ActivateTarget, "TaskMoveStep", "ActivateTarget", "activate_target",
                           field<&step::ActivateTarget::operation_id>("operation_id"));
VESK_WIRE_DESCRIBE_VARIANT(step::FinalizeSource, "TaskMoveStep", "FinalizeSource", "finalize_source",
                           field<&step::FinalizeSource::operation_id>("operation_id"));
VESK_WIRE_DESCRIBE_VARIANT(step::Abort, "TaskMoveStep", "Abort", "abort",
                           field<&step::Abort::operation_id>("operation_id"),
                           field<&step::Abort::reason>("reason"));

VESK_WIRE_DEFINE(vesk::wire::Task);
VESK_WIRE_DEFINE(vesk::wire::TaskRun);
VESK_WIRE_DEFINE(vesk::wire::TaskMoveBundle);
VESK_WIRE_DEFINE(vesk::wire::TaskMoveStep);
