// The task commands: each queues one task request on the active connection
// and answers null at once; the daemon's answer arrives later as a `vesk:`
// event (task-list, task-created, task-updated, task-run-list, ...).
//
// Task, operation and project ids are parsed (the parser's message is the
// error, before the connection is looked at); node ids pass unchecked.
#include <map>

#include "app/core/commands.hpp"
#include "app/core/state.hpp"
#include "util/log.hpp"
#include "wire/requests/tasks.hpp"

namespace vesk::app {

namespace {

namespace req = wire::req;
using Env = std::map<std::string, std::string>;

auto logger() { return log::get("vesk_app_lib::commands::tasks"); }

#define VESK_TASK_UUID(decl, text)                                                                         \
    auto VESK_CONCAT(vesk_uuid_, __LINE__) = Uuid::parse(text);                                            \
    if (!VESK_CONCAT(vesk_uuid_, __LINE__)) co_return answer_error(VESK_CONCAT(vesk_uuid_, __LINE__).error().message()); \
    decl = *VESK_CONCAT(vesk_uuid_, __LINE__)

// A given optional id must parse (an empty text is no id, and fails).
std::expected<std::optional<Uuid>, std::string> optional_uuid(const std::optional<std::string>& text) {
    if (!text) return std::optional<Uuid>();
    auto id = Uuid::parse(*text);
    if (!id) return std::unexpected(id.error().message());
    return std::optional<Uuid>(*id);
}

// Callers name the request first: g++ 12 destroys a temporary built in a
// co_await's arguments twice.
Task<CommandAnswer> queue(AppState& state, wire::ClientMessage m) {
    auto writer = state.writer();
    if (!writer) co_return answer_error(writer.error().message());
    auto held = *writer;
    auto sent = co_await held->send_message(m);
    if (!sent) co_return answer_error(sent.error().message());
    co_return answer_null();
}

Task<CommandAnswer> list_tasks(AppState& state, const Args&) {
    wire::ClientMessage request = req::ListTasks{};
    co_return co_await queue(state, std::move(request));
}

// get_task, list_task_runs, and the five of one task and its node.
template <class Request>
Task<CommandAnswer> one_task(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("taskId"));
    VESK_ARG(auto node, args.optional<std::string>("nodeId"));
    logger()->info("{} task_id={}", args.command(), text);
    VESK_TASK_UUID(Uuid id, text);
    wire::ClientMessage request = Request{.task_id = id, .node_id = std::move(node)};
    co_return co_await queue(state, std::move(request));
}

Task<CommandAnswer> create_task(AppState& state, const Args& args) {
    VESK_ARG(auto name, args.optional<std::string>("name"));
    VESK_ARG(auto executor, args.required<wire::TaskExecutor>("executor"));
    VESK_ARG(auto working_dir, args.required<std::string>("workingDir"));
    VESK_ARG(auto schedule, args.required<wire::TaskSchedule>("schedule"));
    VESK_ARG(auto project_text, args.optional<std::string>("projectId"));
    VESK_ARG(auto env, args.optional<Env>("env"));
    VESK_ARG(auto timeout, args.optional<std::uint64_t>("timeoutSeconds"));
    VESK_ARG(auto max_retries, args.optional<std::uint32_t>("maxRetries"));
    VESK_ARG(auto retry_delay, args.optional<std::uint64_t>("retryDelaySeconds"));
    VESK_ARG(auto on_success, args.optional<bool>("notifyOnSuccess"));
    VESK_ARG(auto on_failure, args.optional<bool>("notifyOnFailure"));
    VESK_ARG(auto node, args.optional<std::string>("nodeId"));
    logger()->info("create_task name={} working_dir={}", name.value_or(""), working_dir);
    auto project = optional_uuid(project_text);
    if (!project) co_return answer_error(project.error());
    wire::ClientMessage request = req::CreateTask{.name = std::move(name),
                                                                        .executor = std::move(executor),
                                                                        .working_dir = std::move(working_dir),
                                                                        .schedule = std::move(schedule),
                                                                        .project_id = *project,
                                                                        .env = env.value_or(Env{}),
                                                                        .timeout_seconds = timeout,
                                                                        .max_retries = max_retries.value_or(0),
                                                                        .retry_delay_seconds = retry_delay.value_or(0),
                                                                        .notify_on_success = on_success.value_or(false),
                                                                        .notify_on_failure = on_failure.value_or(false),
                                                                        .node_id = std::move(node)};
    co_return co_await queue(state, std::move(request));
}

// Every member is written: an absent one as null, which for the project and
// the time limit clears them (the editor sends null for "none").
Task<CommandAnswer> update_task(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("taskId"));
    VESK_ARG(auto name, args.optional<std::string>("name"));
    VESK_ARG(auto executor, args.optional<wire::TaskExecutor>("executor"));
    VESK_ARG(auto working_dir, args.optional<std::string>("workingDir"));
    VESK_ARG(auto schedule, args.optional<wire::TaskSchedule>("schedule"));
    VESK_ARG(auto project_text, args.optional<std::string>("projectId"));
    VESK_ARG(auto env, args.optional<Env>("env"));
    VESK_ARG(auto timeout, args.optional<std::uint64_t>("timeoutSeconds"));
    VESK_ARG(auto max_retries, args.optional<std::uint32_t>("maxRetries"));
    VESK_ARG(auto retry_delay, args.optional<std::uint64_t>("retryDelaySeconds"));
    VESK_ARG(auto on_success, args.optional<bool>("notifyOnSuccess"));
    VESK_ARG(auto on_failure, args.optional<bool>("notifyOnFailure"));
    VESK_ARG(auto node, args.optional<std::string>("nodeId"));
    logger()->info("update_task task_id={}", text);
    VESK_TASK_UUID(Uuid id, text);
    auto project = optional_uuid(project_text);
    if (!project) co_return answer_error(project.error());
    wire::ClientMessage request = req::UpdateTask{.task_id = id,
                                                                        .name = std::move(name),
                                                                        .executor = std::move(executor),
                                                                        .working_dir = std::move(working_dir),
                                                                        .schedule = std::move(schedule),
                                                                        .project_id = *project,
                                                                        .env = std::move(env),
                                                                        .timeout_seconds = timeout,
                                                                        .max_retries = max_retries,
                                                                        .retry_delay_seconds = retry_delay,
                                                                        .notify_on_success = on_success,
                                                                        .notify_on_failure = on_failure,
                                                                        .node_id = std::move(node)};
    co_return co_await queue(state, std::move(request));
}

Task<CommandAnswer> move_task(AppState& state, const Args& args) {
    VESK_ARG(auto operation_text, args.required<std::string>("operationId"));
    VESK_ARG(auto task_text, args.required<std::string>("taskId"));
    VESK_ARG(auto source, args.required<std::string>("sourceNodeId"));
    VESK_ARG(auto target, args.required<std::string>("targetNodeId"));
    VESK_ARG(auto project_text, args.optional<std::string>("destinationProjectId"));
    VESK_ARG(auto working_dir, args.required<std::string>("destinationWorkingDir"));
    logger()->info("move_task operation_id={} task_id={} source_node_id={} target_node_id={}", operation_text,
                   task_text, source, target);
    VESK_TASK_UUID(Uuid operation, operation_text);
    VESK_TASK_UUID(Uuid task, task_text);
    auto project = optional_uuid(project_text);
    if (!project) co_return answer_error(project.error());
    wire::ClientMessage request = req::MoveTask{.operation_id = operation,
                                                                      .task_id = task,
                                                                      .source_node_id = std::move(source),
                                                                      .target_node_id = std::move(target),
                                                                      .destination_project_id = *project,
                                                                      .destination_working_dir = std::move(working_dir)};
    co_return co_await queue(state, std::move(request));
}

Task<CommandAnswer> abort_task_move(AppState& state, const Args& args) {
    VESK_ARG(auto operation_text, args.required<std::string>("operationId"));
    VESK_ARG(auto source, args.required<std::string>("sourceNodeId"));
    VESK_ARG(auto target, args.required<std::string>("targetNodeId"));
    logger()->info("abort_task_move operation_id={}", operation_text);
    VESK_TASK_UUID(Uuid operation, operation_text);
    wire::ClientMessage request = req::AbortTaskMove{
                                        .operation_id = operation, .source_node_id = std::move(source),
                                        .target_node_id = std::move(target)};
    co_return co_await queue(state, std::move(request));
}

const CommandRow rows[] = {
    {"list_tasks", list_tasks},
    {"get_task", one_task<req::GetTask>},
    {"list_task_runs", one_task<req::ListTaskRuns>},
    {"create_task", create_task},
    {"move_task", move_task},
    {"update_task", update_task},
    {"delete_task", one_task<req::DeleteTask>},
    {"trigger_task", one_task<req::TriggerTask>},
    {"cancel_task", one_task<req::CancelTask>},
    {"clear_task_runs", one_task<req::ClearTaskRuns>},
    {"abort_task_move", abort_task_move},
};

}  // namespace

std::span<const CommandRow> task_commands() { return rows; }

}  // namespace vesk::app
