#pragma once
// Agent teams: a leader session and worker sessions, each worker in a git
// worktree of its own on its own branch. Teams, their relayed messages and
// each member's inbox live in the store; the sessions do not outlive the
// daemon (a member whose session is gone shows as exited).
//
// Every request's answer goes out through `Peers` (the requester, the other
// connections). Long waits (`handoff`, `team_wait`) return at once and
// answer later from the service's own thread, when the awaited results have
// come or the wait's time is up. Everything that happens without a request
// (a worker's session ending, a queued assignment starting, the leader's
// refresh) runs on that thread too and is told to every connection.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/sessions/sessions.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/requests/teams.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon {

struct DaemonContext;

// Most workers of a team that run at once; more assignments wait in order.
inline constexpr std::size_t team_worker_cap = 5;
// A wait without a time limit of its own, and the longest one taken.
inline constexpr std::chrono::milliseconds default_team_wait{60'000};
inline constexpr std::chrono::milliseconds max_team_wait{3'600'000};
// How long after `refresh_team_leader` the leader restarts, so that it can
// end its turn first.
inline constexpr std::chrono::milliseconds leader_refresh_delay{5'000};
// The most of a worker's last output kept as its salvaged result.
inline constexpr std::size_t max_salvaged_result_bytes = 4096;
// The most message text one inbox reply carries (one message always goes):
// the reader asks again from its `next_seq` for the rest, and no reply
// outgrows what a connection may have waiting.
inline constexpr std::size_t inbox_reply_payload_bytes = 16 * 1024 * 1024;
// The same bound for a team's message history, which has no cursor: it
// carries the newest messages within it (the newest one always).
inline constexpr std::size_t history_reply_payload_bytes = inbox_reply_payload_bytes;

struct TeamPeers {
    using Send = std::function<void(const wire::ServerMessage&)>;
    Send reply;   // the requester; may be called later, from another thread
    Send others;  // every other connection; only during the request
    // The other connections that asked for the team's messages; only
    // during the request.
    std::function<void(const Uuid& team, const wire::ServerMessage&)> team_watchers;
};

class TeamService {
public:
    TeamService();
    ~TeamService();
    TeamService(const TeamService&) = delete;
    TeamService& operator=(const TeamService&) = delete;

    // Before the first request: the daemon, and how to tell every connection.
    // Workers of the daemon's last run that are gone get their end recorded.
    void attach(DaemonContext& context, TeamPeers::Send everyone);
    // Ends the service's thread; waits still open get no answer.
    void stop();

    // Each gives its answers through `peers`; an error is the requester's
    // `error` answer (nothing else was sent then).
    Status create(const wire::req::CreateTeam& r, const TeamPeers& peers);
    Status spawn_worker(const wire::req::SpawnWorker& r, const TeamPeers& peers);
    Status update(const wire::req::UpdateTeam& r, const TeamPeers& peers);
    Status relay(const wire::req::RelayTeamMessage& r, const TeamPeers& peers);
    Status list(const TeamPeers& peers);
    Status get(const wire::req::GetTeam& r, const TeamPeers& peers);
    Status roster(const wire::req::GetTeamRoster& r, const TeamPeers& peers);
    Status messages(const wire::req::GetTeamMessages& r, const TeamPeers& peers);
    Status remove(const wire::req::DeleteTeam& r, const TeamPeers& peers);
    Status report(const wire::req::ReportWorkerResult& r, const TeamPeers& peers);
    Status handoff(const wire::req::Handoff& r, const TeamPeers& peers);
    Status assign(const wire::req::Assign& r, const TeamPeers& peers);
    Status merge(const wire::req::TeamMerge& r, const TeamPeers& peers);
    Status wait(const wire::req::TeamWait& r, const TeamPeers& peers);
    Status refresh_leader(const wire::req::RefreshTeamLeader& r, const TeamPeers& peers);
    Status inbox(const wire::req::GetTeamInbox& r, const TeamPeers& peers);

    // A session ended (called from the session manager's thread).
    void session_ended(const SessionRecord& last, std::optional<int> exit_code);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::daemon
