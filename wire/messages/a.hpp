#pragma once
// ServerMessage kinds of group A (auth, chats, node commands, teams and
// workers, models, processes, addresses, users, discovery, project files,
// git, worktrees, agent events, file-system results). One struct per kind,
// fields in declaration order; tables in wire/messages/a.cpp.

#include "util/uuid.hpp"
#include "wire/agent_event.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::msg {

// `agent_event`: one event of an agent run.
struct AgentEvent {
    static constexpr ServerKind kind = ServerKind::AgentEvent;
    Uuid run_id;
    wire::AgentEvent event;
    bool operator==(const AgentEvent&) const = default;
};

}  // namespace vesk::wire::msg
