#pragma once
// ServerMessage kinds of group A (auth, chats, node commands, teams and
// workers, models, processes, addresses, users, discovery, project files,
// git, worktrees, agent events, file-system results). One struct per kind,
// fields in declaration order; the kinds are spread over
// wire/messages/a_*.hpp by topic, each with its tables in the .cpp beside it.

#include "util/uuid.hpp"
#include "wire/agent_event.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/messages/a_fs.hpp"
#include "wire/messages/a_git.hpp"
#include "wire/messages/a_inventory.hpp"
#include "wire/messages/a_project_files.hpp"
#include "wire/messages/a_sessions.hpp"
#include "wire/messages/a_teams.hpp"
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
