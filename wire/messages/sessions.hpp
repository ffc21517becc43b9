#pragma once
// ServerMessage kinds about sessions and their terminals and agents:
// creation, lists, attach and detach, output, resizes, resyncs, completion,
// kills, claims, tags, agent logins and idle agents. Tables in
// wire/messages/sessions.cpp and wire/messages/terminals.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/uuid.hpp"
#include "wire/enums.hpp"
#include "wire/records/session_info.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::msg {

// `session_created`: the answer to `new_session`.
struct SessionCreated {
    static constexpr ServerKind kind = ServerKind::SessionCreated;
    SessionInfo session;
    bool operator==(const SessionCreated&) const = default;
};

// `session_list`: the answer to `list_sessions`, in the daemon's order.
struct SessionList {
    static constexpr ServerKind kind = ServerKind::SessionList;
    std::vector<SessionInfo> sessions;
    bool operator==(const SessionList&) const = default;
};

// `attached`: the client is now attached to the session.
struct Attached {
    static constexpr ServerKind kind = ServerKind::Attached;
    Uuid session_id;
    bool operator==(const Attached&) const = default;
};

// `detached`: the client is no longer attached to the session.
struct Detached {
    static constexpr ServerKind kind = ServerKind::Detached;
    Uuid session_id;
    bool operator==(const Detached&) const = default;
};

// `output`: a chunk of session output as text.
struct Output {
    static constexpr ServerKind kind = ServerKind::Output;
    Uuid session_id;
    std::uint64_t seq = 0;  // 0 when the member is missing
    std::string data;
    bool operator==(const Output&) const = default;
};

// `session_updated`: pushed whenever a session's record changes.
struct SessionUpdated {
    static constexpr ServerKind kind = ServerKind::SessionUpdated;
    SessionInfo session;
    bool operator==(const SessionUpdated&) const = default;
};

// `session_killed`: the answer to `kill_session`.
struct SessionKilled {
    static constexpr ServerKind kind = ServerKind::SessionKilled;
    Uuid session_id;
    bool operator==(const SessionKilled&) const = default;
};

// `session_unknown`: the daemon has no session of that id.
struct SessionUnknown {
    static constexpr ServerKind kind = ServerKind::SessionUnknown;
    Uuid session_id;
    bool operator==(const SessionUnknown&) const = default;
};

// `session_claimed`: who holds the session now; other clients show it read-only.
struct SessionClaimed {
    static constexpr ServerKind kind = ServerKind::SessionClaimed;
    Uuid session_id;
    std::optional<std::string> claimed_by;
    std::optional<std::string> claim_id;
    bool operator==(const SessionClaimed&) const = default;
};

// `terminal_opened`: the answer to `open_terminal`.
struct TerminalOpened {
    static constexpr ServerKind kind = ServerKind::TerminalOpened;
    SessionInfo session;
    bool operator==(const TerminalOpened&) const = default;
};

// `pty_resize_boundary`: from output number `seq` on, the terminal has the new size.
struct PtyResizeBoundary {
    static constexpr ServerKind kind = ServerKind::PtyResizeBoundary;
    Uuid session_id;
    std::uint64_t seq = 0;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::optional<Uuid> request_id;  // the `resize_pty` that caused it
    bool operator==(const PtyResizeBoundary&) const = default;
};

// `pty_resize_result`: the outcome of one `resize_pty`.
struct PtyResizeResult {
    static constexpr ServerKind kind = ServerKind::PtyResizeResult;
    Uuid session_id;
    Uuid request_id;
    PtyResizeStatus status{};
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> message;
    bool operator==(const PtyResizeResult&) const = default;
};

// `resync_required`: the client missed output and must fetch history.
struct ResyncRequired {
    static constexpr ServerKind kind = ServerKind::ResyncRequired;
    Uuid session_id;
    std::uint64_t last_seq = 0;
    bool operator==(const ResyncRequired&) const = default;
};

// `session_completed`: the session's program ended.
struct SessionCompleted {
    static constexpr ServerKind kind = ServerKind::SessionCompleted;
    Uuid session_id;
    std::optional<std::int32_t> exit_code;
    bool operator==(const SessionCompleted&) const = default;
};

// `session_tags_updated`: the session's whole new tag list.
struct SessionTagsUpdated {
    static constexpr ServerKind kind = ServerKind::SessionTagsUpdated;
    Uuid session_id;
    std::vector<std::string> tags;
    bool operator==(const SessionTagsUpdated&) const = default;
};

// `agent_auth_required`: the session's agent must log in with its provider.
struct AgentAuthRequired {
    static constexpr ServerKind kind = ServerKind::AgentAuthRequired;
    Uuid session_id;
    std::optional<std::string> run_as_user;
    std::string working_dir;
    AgentProvider provider{};
    std::string detail;
    bool operator==(const AgentAuthRequired&) const = default;
};

// `agent_login_prompt`: where to log in, and the code to enter if one is needed.
struct AgentLoginPrompt {
    static constexpr ServerKind kind = ServerKind::AgentLoginPrompt;
    Uuid session_id;
    AgentProvider provider{};
    std::string url;
    std::optional<std::string> user_code;
    bool needs_code = false;
    bool operator==(const AgentLoginPrompt&) const = default;
};

// `agent_login_completed`: the end of an agent login.
struct AgentLoginCompleted {
    static constexpr ServerKind kind = ServerKind::AgentLoginCompleted;
    Uuid session_id;
    bool success = false;
    std::optional<std::int32_t> exit_code;
    bool operator==(const AgentLoginCompleted&) const = default;
};

// `agent_idle`: the session's agent waits for work.
struct AgentIdle {
    static constexpr ServerKind kind = ServerKind::AgentIdle;
    Uuid session_id;
    std::optional<Uuid> chat_id;
    std::optional<std::string> session_name;
    std::string working_dir;
    std::string detail;
    bool operator==(const AgentIdle&) const = default;
};

}  // namespace vesk::wire::msg
