#pragma once
// Moving a task with its runs' history from one node to another. The source
// drives it: it takes the task out of its schedule, stages the bundle on the
// target, has the target take it over, and only then forgets it; a target
// that fails gives the task back to the source. A move aborted before the
// target took the task over leaves it where it was.

#include <map>
#include <mutex>
#include <string>

#include "daemon/tasks/tasks.hpp"
#include "wire/records/task.hpp"
#include "wire/requests/tasks.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::cluster {

class ClusterService;

class TaskMoves {
public:
    TaskMoves(TaskScheduler& tasks, ClusterService& cluster) : tasks_(tasks), cluster_(cluster) {}

    // On the source node; what the requester is answered.
    wire::ServerMessage move(const wire::req::MoveTask& request);
    wire::ServerMessage abort(const wire::req::AbortTaskMove& request);
    // A step another node sends this one (the target's side).
    wire::ServerMessage step(const wire::TaskMoveStep& step);

private:
    enum class Phase { aborted, staged };
    // What the source knows of a move: how far it got and which task it
    // carries, so that an abort can name the task it leaves in place.
    struct Operation {
        Phase phase = Phase::staged;
        Uuid task_id;
    };
    Result<wire::ServerMessage> send_step(const std::string& node, const wire::TaskMoveStep& step);

    TaskScheduler& tasks_;
    ClusterService& cluster_;
    std::mutex mutex_;
    std::map<Uuid, Operation> operations_;             // the source's view
    std::map<Uuid, wire::TaskMoveBundle> staged_;      // the target's bundles
};

}  // namespace vesk::daemon::cluster
