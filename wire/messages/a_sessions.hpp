#pragma once
// ServerMessage kinds of group A that carry a SessionInfo: the started node
// command and new teams and workers. Tables in wire/messages/a_sessions.cpp.

#include <optional>
#include <string>

#include "wire/records/session_info.hpp"
#include "wire/records/team.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::msg {

// `node_command_started`: the answer to `run_node_command`.
struct NodeCommandStarted {
    static constexpr ServerKind kind = ServerKind::NodeCommandStarted;
    std::string node_id;  // free text, not a UUID
    std::string command_name;
    SessionInfo session;  // the session the command runs in
    bool operator==(const NodeCommandStarted&) const = default;
};

// `team_created`: the answer to `create_team`.
struct TeamCreated {
    static constexpr ServerKind kind = ServerKind::TeamCreated;
    Team team;
    std::optional<SessionInfo> leader_session;  // none for a headless team
    bool operator==(const TeamCreated&) const = default;
};

// `worker_spawned`: the answer to `spawn_worker`.
struct WorkerSpawned {
    static constexpr ServerKind kind = ServerKind::WorkerSpawned;
    Team team;
    SessionInfo worker_session;
    bool operator==(const WorkerSpawned&) const = default;
};

}  // namespace vesk::wire::msg
