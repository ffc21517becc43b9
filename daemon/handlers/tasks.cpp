// The task requests: scheduled tasks, their runs and the notifications runs
// leave, all kept by the `TaskScheduler`. The requester gets the answer of
// its request, every other connection the same record; what the scheduler
// does by itself (runs starting and ending) reaches every connection that
// made a task request as `task_updated` and `task_run_updated`.

#include <chrono>

#include <fmt/format.h>

#include "daemon/cluster/cluster_lists.hpp"
#include "daemon/cluster/cluster_service.hpp"
#include "daemon/cluster/task_moves.hpp"
#include "daemon/server/exchange.hpp"
#include "daemon/tasks/tasks.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/requests/tasks.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

// Requests for another node's tasks are sent on to it before they get here
// (the router); one that still names another node cannot be answered.
Status check_node(Exchange& x, const std::optional<std::string>& node) {
    if (!node || node->empty()) return {};
    auto ours = Uuid::parse(x.context().node_id);
    auto named = Uuid::parse(*node);
    if (ours && named ? *ours == *named : *node == x.context().node_id) return {};
    return fail(fmt::format("node {} is not this daemon's node, and tasks of other nodes need the cluster", *node));
}

// Every request of the group names its node first; a failure answers `error`.
template <class R, auto Handle>
void checked(Exchange& x, const R& r) {
    x.watch_tasks();
    if constexpr (requires { r.node_id; }) {
        if (auto ok = check_node(x, r.node_id); !ok) return x.fail(ok.error().message());
    }
    if (auto ok = Handle(x, r); !ok) x.fail(ok.error().message());
}

template <class R, auto Handle>
constexpr Route task_route() {
    return on_worker<R, checked<R, Handle>>();
}

TaskScheduler& tasks(Exchange& x) { return x.context().tasks; }

// The answer to the requester and the same to everyone else.
void tell_all(Exchange& x, const wire::ServerMessage& message) {
    x.reply(message);
    x.tell_others(message);
}

Status create(Exchange& x, const rq::CreateTask& r) {
    auto made = tasks(x).create(r, [&](const wire::Task& t) { tell_all(x, m::TaskCreated{t}); });
    if (!made) return fail(made.error());
    return {};
}

// Every node's tasks, asked of any node; another node asking gets ours.
Status list(Exchange& x, const rq::ListTasks&) {
    auto* cluster = x.context().cluster;
    bool whole_cluster = cluster && cluster->clustered() && !x.from_peer();
    std::vector<wire::Task> own;
    tasks(x).list([&](const std::vector<wire::Task>& all) {
        if (whole_cluster) own = all;
        else x.reply(m::TaskList{all});
    });
    if (whole_cluster) x.reply(m::TaskList{cluster::cluster_tasks(cluster, std::move(own))});
    return {};
}

// One task as a list: empty when there is none.
Status get(Exchange& x, const rq::GetTask& r) {
    tasks(x).get(r.task_id, [&](const std::optional<wire::Task>& t) {
        m::TaskList reply;
        if (t) reply.tasks.push_back(*t);
        x.reply(reply);
    });
    return {};
}

Status update(Exchange& x, const rq::UpdateTask& r) {
    auto updated = tasks(x).update(r, [&](const wire::Task& t) { tell_all(x, m::TaskUpdated{t}); });
    if (!updated) return fail(updated.error());
    return {};
}

Status remove(Exchange& x, const rq::DeleteTask& r) {
    return tasks(x).remove(r.task_id, [&] { tell_all(x, m::TaskDeleted{r.task_id}); });
}

Status cancel(Exchange& x, const rq::CancelTask& r) {
    // A pending task changes now, with no run ending to tell the others.
    auto cancelled = tasks(x).cancel(r.task_id, [&](const wire::Task& t) { tell_all(x, m::TaskUpdated{t}); });
    if (!cancelled) return fail(cancelled.error());
    return {};
}

Status trigger(Exchange& x, const rq::TriggerTask& r) {
    auto triggered = tasks(x).trigger(r.task_id, [&](const wire::Task& t) { x.reply(m::TaskUpdated{t}); });
    if (!triggered) return fail(triggered.error());
    return {};
}

Status runs(Exchange& x, const rq::ListTaskRuns& r) {
    return tasks(x).runs(r.task_id, [&](const std::vector<wire::TaskRun>& list) {
        x.reply(m::TaskRunList{.task_id = r.task_id, .runs = list});
    });
}

// The runs left (a running one stays) go to everyone.
Status clear_runs(Exchange& x, const rq::ClearTaskRuns& r) {
    return tasks(x).clear_runs(r.task_id, [&](const std::vector<wire::TaskRun>& left) {
        tell_all(x, m::TaskRunList{.task_id = r.task_id, .runs = left});
    });
}

Status notifications(Exchange& x, const rq::GetNotifications& r) {
    x.reply(m::Notifications{.items = tasks(x).notifications(r.since_ms),
                             .now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count(),
                             .active_clients = static_cast<std::uint32_t>(x.clients().size())});
    return {};
}

constexpr const char* moves_unavailable = "moving tasks between nodes needs the cluster; this node is not in one";

// A move is driven by the task's node: a request that reaches another node
// goes there.
template <class R, auto Run>
Status on_source(Exchange& x, const R& r) {
    auto* cluster = x.context().cluster;
    auto* moves = x.context().task_moves;
    if (!cluster || !moves || !cluster->clustered()) return fail(moves_unavailable);
    if (r.source_node_id == x.context().node_id) {
        x.reply(Run(*moves, r));
        return {};
    }
    auto reply = x.sender();
    return cluster->forward(x.connection_id(), r.source_node_id, wire::serialize_client_message(r),
                            [reply](bool binary, const std::string& text) {
                                if (!binary) reply(text);
                            });
}

Status move(Exchange& x, const rq::MoveTask& r) {
    return on_source<rq::MoveTask, [](cluster::TaskMoves& m, const rq::MoveTask& q) { return m.move(q); }>(x, r);
}

Status abort_move(Exchange& x, const rq::AbortTaskMove& r) {
    return on_source<rq::AbortTaskMove, [](cluster::TaskMoves& m, const rq::AbortTaskMove& q) { return m.abort(q); }>(x, r);
}

Status move_step(Exchange& x, const rq::TaskMoveStep& r) {
    auto* moves = x.context().task_moves;
    if (!moves || !x.context().cluster || !x.context().cluster->clustered()) return fail(moves_unavailable);
    x.reply(moves->step(r.step));
    return {};
}

}  // namespace

std::vector<Route> task_routes() {
    return {
        task_route<rq::CreateTask, create>(),
        task_route<rq::ListTasks, list>(),
        on<rq::GetTask, checked<rq::GetTask, get>>(),
        task_route<rq::UpdateTask, update>(),
        task_route<rq::DeleteTask, remove>(),
        task_route<rq::CancelTask, cancel>(),
        task_route<rq::TriggerTask, trigger>(),
        task_route<rq::ListTaskRuns, runs>(),
        task_route<rq::ClearTaskRuns, clear_runs>(),
        on<rq::GetNotifications, checked<rq::GetNotifications, notifications>>(),
        task_route<rq::MoveTask, move>(),
        task_route<rq::AbortTaskMove, abort_move>(),
        task_route<rq::TaskMoveStep, move_step>(),
    };
}

}  // namespace vesk::daemon
