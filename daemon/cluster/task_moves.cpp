#include "daemon/cluster/task_moves.hpp"

#include <fmt/format.h>

#include "daemon/cluster/cluster_service.hpp"
#include "daemon/cluster/peer_link.hpp"
#include "wire/client_message.hpp"
#include "wire/messages/c.hpp"

namespace vesk::daemon::cluster {
namespace {

namespace m = wire::msg;
namespace step_of = wire::task_move_step;

// The target has this long to stage or take over a task.
constexpr auto step_wait = std::chrono::seconds(30);

wire::ServerMessage failed(const Uuid& op, const Uuid& task, std::string why, bool recoverable) {
    return m::TaskMoveFailed{.operation_id = op, .task_id = task, .message = std::move(why), .recoverable = recoverable};
}

}  // namespace

Result<wire::ServerMessage> TaskMoves::send_step(const std::string& node, const wire::TaskMoveStep& step) {
    auto token = cluster_.cluster_token();
    if (!token) return fail("not in cluster mode");
    auto address = cluster_.address_of(node);
    if (!address) return fail("node " + node + " is not in this cluster");
    VESK_TRY(auto text, ask_peer(address->first, address->second, *token,
                                 wire::serialize_client_message(wire::req::TaskMoveStep{step}),
                                 {"task_move_step_result", "task_move_failed"},
                                 std::chrono::duration_cast<std::chrono::milliseconds>(step_wait), cluster_.tls_of(node)));
    auto parsed = wire::parse_server_message(text);
    if (!parsed) return fail("the target answered something unreadable");
    if (const auto* e = parsed->get<m::Error>()) return fail(e->message);
    return std::move(*parsed);
}

wire::ServerMessage TaskMoves::move(const wire::req::MoveTask& r) {
    const auto& op = r.operation_id;
    if (r.source_node_id != cluster_.node_id()) return failed(op, r.task_id, "this node is not the task's node", false);
    if (r.target_node_id == r.source_node_id) return failed(op, r.task_id, "the task is on that node already", false);
    auto target = Uuid::parse(r.target_node_id);
    if (!target) return failed(op, r.task_id, "target node id is not a UUID: " + r.target_node_id, false);
    {
        std::lock_guard lock(mutex_);
        // Aborted before it began: nothing moves.
        if (auto it = operations_.find(op); it != operations_.end() && it->second.phase == Phase::aborted) {
            return m::TaskMoveAborted{.operation_id = op, .task_id = r.task_id};
        }
        operations_[op] = Operation{.phase = Phase::staged, .task_id = r.task_id};
    }
    auto handed = tasks_.hand_over(r.task_id);
    if (!handed) return failed(op, r.task_id, handed.error().message(), true);
    auto& [task, runs] = *handed;
    auto give_back = [&, task = task, runs = runs](std::string why, bool recoverable) {
        (void)tasks_.take_over(task, runs, [](const wire::Task&) {});
        return failed(op, r.task_id, std::move(why), recoverable);
    };
    wire::TaskMoveBundle bundle{.operation_id = op,
                                .source_node_id = *Uuid::parse(cluster_.node_id()),
                                .target_node_id = *target,
                                .destination_project_id = r.destination_project_id,
                                .destination_working_dir = r.destination_working_dir,
                                .task = task,
                                .runs = runs};
    auto staged = send_step(r.target_node_id, step_of::Stage{bundle});
    if (!staged) return give_back("the target did not stage the task: " + staged.error().message(), true);
    {
        std::lock_guard lock(mutex_);
        if (operations_[op].phase == Phase::aborted) {
            (void)send_step(r.target_node_id, step_of::Abort{.operation_id = op, .reason = "aborted"});
            (void)tasks_.take_over(task, runs, [](const wire::Task&) {});
            return m::TaskMoveAborted{.operation_id = op, .task_id = r.task_id};
        }
    }
    auto activated = send_step(r.target_node_id, step_of::ActivateTarget{op});
    const auto* result = activated ? activated->get<m::TaskMoveStepResult>() : nullptr;
    if (!result || !result->task) {
        std::string why = !activated ? activated.error().message()
                          : activated->get<m::TaskMoveFailed>() ? activated->get<m::TaskMoveFailed>()->message
                                                                : "no task came back";
        return give_back("the target did not take the task over: " + why, true);
    }
    std::lock_guard lock(mutex_);
    operations_.erase(op);
    return m::TaskMoved{.operation_id = op, .task = *result->task};
}

wire::ServerMessage TaskMoves::abort(const wire::req::AbortTaskMove& r) {
    std::lock_guard lock(mutex_);
    // A move this node has seen names its task; one aborted before it
    // began is known by its operation id only.
    auto& operation = operations_[r.operation_id];
    operation.phase = Phase::aborted;
    return m::TaskMoveAborted{.operation_id = r.operation_id, .task_id = operation.task_id};
}

wire::ServerMessage TaskMoves::step(const wire::TaskMoveStep& step) {
    if (const auto* s = std::get_if<step_of::Stage>(&step)) {
        std::lock_guard lock(mutex_);
        staged_[s->bundle.operation_id] = s->bundle;
        return m::TaskMoveStepResult{.operation_id = s->bundle.operation_id,
                                     .phase = wire::TaskMovePhase::Staged,
                                     .bundle = std::nullopt,
                                     .task = std::nullopt};
    }
    if (const auto* a = std::get_if<step_of::ActivateTarget>(&step)) {
        std::optional<wire::TaskMoveBundle> bundle;
        {
            std::lock_guard lock(mutex_);
            if (auto it = staged_.find(a->operation_id); it != staged_.end()) {
                bundle = std::move(it->second);
                staged_.erase(it);
            }
        }
        if (!bundle) return m::Error{"no task is staged for move " + a->operation_id.to_string()};
        auto task = bundle->task;
        task.working_dir = bundle->destination_working_dir.empty() ? task.working_dir : bundle->destination_working_dir;
        task.project_id = bundle->destination_project_id;
        auto taken = tasks_.take_over(task, bundle->runs, [](const wire::Task&) {});
        if (!taken) return failed(a->operation_id, task.id, taken.error().message(), true);
        return m::TaskMoveStepResult{.operation_id = a->operation_id,
                                     .phase = wire::TaskMovePhase::Activated,
                                     .bundle = std::nullopt,
                                     .task = *taken};
    }
    if (const auto* a = std::get_if<step_of::Abort>(&step)) {
        std::lock_guard lock(mutex_);
        staged_.erase(a->operation_id);
        return m::TaskMoveStepResult{.operation_id = a->operation_id,
                                     .phase = wire::TaskMovePhase::Aborted,
                                     .bundle = std::nullopt,
                                     .task = std::nullopt};
    }
    return m::Error{"this step is taken by the source node itself"};
}

}  // namespace vesk::daemon::cluster
