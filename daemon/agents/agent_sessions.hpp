#pragma once
// Agent sessions: a provider's program run turn by turn for a session of
// the session table (a driven session, daemon/sessions/sessions.hpp). Each prompt is
// one turn, one run of the program in its streaming JSON mode; each line it
// prints is the session's output unchanged, with the daemon's own records
// (the prompt, standard error, the result) among them; every line is also
// read into `agent_event`s. A turn that ends well leaves the agent idle; a
// program that cannot sign in asks for a sign-in; one that crashes ends the
// session with its exit code.
//
// `spawn` is the one way to start an agent session (clients' `new_session`,
// chats, team workers).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/agents/providers.hpp"
#include "daemon/sessions/sessions.hpp"
#include "daemon/store/store.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/enums.hpp"
#include "wire/records/model_info.hpp"

namespace vesk::daemon::agents {

// Where the pushes of agent sessions go (the message layer).
class AgentOutlet {
public:
    virtual ~AgentOutlet() = default;
    // To the connections following the session (attached or subscribed).
    virtual void to_followers(const Uuid& session, const std::string& text) = 0;
    // To every authenticated connection.
    virtual void to_all(const std::string& text) = 0;
    // The session's record changed (`session_updated` to the session watchers).
    virtual void session_changed(const SessionRecord& record) = 0;
};

struct OpenRouterSettings {
    std::optional<std::string> api_key;
    std::string base_url = "https://openrouter.ai/api/v1";
};

struct AgentSpawn {
    std::optional<Uuid> id;  // the session's id, chosen by the caller
    wire::AgentProvider provider = wire::AgentProvider::Claude;
    std::filesystem::path working_dir;
    std::optional<std::string> name;
    std::optional<std::string> resume_id;  // the agent's own session to go on with
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    std::vector<McpServer> mcp_servers;  // their secrets in `env`
    std::optional<std::string> mcp_config_file;  // see TurnRequest
    std::vector<std::string> extra_args;         // see TurnRequest
    // The session ends when its first turn does (a team worker), with the
    // program's status, 0 for a good turn.
    bool single_turn = false;
    // The first prompt, run at once (none: the agent waits for input).
    std::optional<std::string> prompt;
    // On top of the daemon's environment (a null value removes a variable).
    // The only way a secret reaches the agent's tools: never an argument.
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> tags;
    bool hidden = false;
    std::optional<Uuid> chat_id;  // told in `agent_idle`
    std::optional<Uuid> project_id;
    // Someone watches the session and can approve a tool: a provider that
    // can pause for that asks (unless the permission mode bypasses asking).
    bool ask_permissions = false;
    // Each line of the session's transcript, and each start and end of a
    // turn, as they happen (on the session's turn thread).
    std::function<void(const std::string& line)> on_line;
    std::function<void(bool working)> on_working;
    // The agent's own session id, once it tells it.
    std::function<void(const std::string& resume_id)> on_resume_id;
};

struct AgentSessionsOptions {
    std::optional<Uuid> node_id;  // told in the stored records
    std::filesystem::path transcripts_dir;  // one `<session id>.jsonl` per session
    OpenRouterSettings open_router;
};

class AgentSessions {
public:
    AgentSessions(SessionManager& sessions, Store& store, AgentSessionsOptions options);
    ~AgentSessions();  // stops
    AgentSessions(const AgentSessions&) = delete;
    AgentSessions& operator=(const AgentSessions&) = delete;

    // Set once, before the first session.
    void set_outlet(AgentOutlet* outlet);

    Result<SessionRecord> spawn(AgentSpawn request);

    // A terminal session started: when it runs a provider's sign-in command,
    // its output is watched for the sign-in page and its end reported.
    void terminal_started(const SessionRecord& record);
    // Any session ended.
    void session_completed(const SessionRecord& last, std::optional<int> exit_code);

    // The transcript of an agent session of this node, also of one that
    // ended before the daemon started; nothing for an unknown one.
    std::optional<std::vector<std::string>> transcript(const Uuid& id) const;
    // Agent sessions that ended before this daemon started.
    Result<std::vector<StoredAgentSession>> ended_before() const;

    // Forgets an agent session: its transcript and its record go, once its
    // program has ended (at once when it has), so that nothing it still
    // says makes them again; `then` runs after that, on some thread.
    void forget(const Uuid& id, std::function<void()> then = {});

    std::vector<wire::ModelInfo> models(wire::AgentProvider provider) const;

    // Lets the running turn of an agent session go on with the tools it
    // asked for; `answers` per request: question → answer. Fails, naming
    // why, when the session's agent is not waiting for those requests.
    using PermissionAnswers = std::map<std::string, std::map<std::string, std::string>>;
    Status approve(const Uuid& session, const std::vector<std::string>& request_ids, const PermissionAnswers& answers);

    // The OpenRouter key changed (set from the app): the next turn uses it.
    void set_open_router_api_key(std::optional<std::string> key);

    // Ends every running turn and waits for the turn threads.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::daemon::agents
