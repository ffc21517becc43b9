#pragma once
// The inside of AgentSessions, shared by its files in daemon/agents/.

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "daemon/agents/agent_sessions.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::agents {

class AgentRun;
class LoginWatch;

struct AgentSessions::Impl {
    Impl(SessionManager& s, Store& st, AgentSessionsOptions o) : sessions(s), store(st), options(std::move(o)) {}

    SessionManager& sessions;
    Store& store;
    AgentSessionsOptions options;

    mutable std::mutex mutex;
    AgentOutlet* outlet = nullptr;
    bool stopping = false;
    std::unordered_map<Uuid, std::shared_ptr<AgentRun>> runs;
    std::vector<std::shared_ptr<AgentRun>> done;  // ended runs, joined on the next spawn
    std::unordered_map<Uuid, std::shared_ptr<LoginWatch>> logins;
    std::unordered_map<Uuid, StoredAgentSession> before;  // ended before this daemon started
    // Sessions to forget; those still running, with what follows their end.
    std::unordered_set<Uuid> forgotten;
    std::unordered_map<Uuid, std::function<void()>> forget_after_end;

    std::filesystem::path transcript_path(const Uuid& id) const;
    // The settings as they stand now (the key can change between turns).
    OpenRouterSettings open_router() const {
        std::lock_guard lock(mutex);
        return options.open_router;
    }
    // The session's record into the store, as it stands now.
    void remember(const Uuid& id);
    void run_finished(const Uuid& id);
    // The transcript and the record out; the caller holds `mutex`.
    void erase_locked(const Uuid& id);

    void push_all(const wire::ServerMessage& message);
    void push_all_text(const std::string& text);
    void push_followers(const Uuid& id, const std::string& text);
    void changed(const SessionRecord& record);
};

}  // namespace vesk::daemon::agents
