#pragma once
// The daemon program: settings, log file, the session table and the one
// listener, running until SIGTERM or SIGINT.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "daemon/config.hpp"
#include "daemon/server/server.hpp"
#include "daemon/sessions/sessions.hpp"
#include "daemon/store/store.hpp"
#include "daemon/tasks/tasks.hpp"
#include "daemon/teams/team_service.hpp"
#include "daemon/projects/watches.hpp"

namespace vesk::daemon {

namespace agents {
class AgentSessions;
}
namespace providers {
class OpenRouterKey;
}
namespace ssh {
class SshService;
}
namespace agent_docs {
class AgentFiles;
}
class ChatManager;
class TunnelService;
class AuthThrottle;
namespace notes {
class NotesService;
}
namespace updates {
struct UpdatesService;
}
namespace cluster {
class ClusterService;
class TaskMoves;
}

// What the message layer works with; lives as long as the daemon runs.
struct DaemonContext {
    const DaemonConfig& config;
    SessionManager& sessions;
    std::filesystem::path log_path;          // what get_daemon_log reads
    std::string node_name;                   // display_name, else the host name
    std::string node_id;                     // stable across restarts
    std::filesystem::path attachments_root;  // where save_session_file stores
    Store& store;
    FileWatches& watches;
    TaskScheduler& tasks;
    TeamService& teams;
    // The port the daemon listens on, once it does.
    std::atomic<std::uint16_t> port{0};
    agents::AgentSessions* agents = nullptr;  // agent sessions and sign-ins
    ChatManager* chats = nullptr;
    notes::NotesService* notes = nullptr;  // the notes vault and its sync
    providers::OpenRouterKey* open_router = nullptr;  // the model provider's key
    ssh::SshService* ssh = nullptr;                    // saved SSH connections
    agent_docs::AgentFiles* agent_files = nullptr;     // agent documents and assets
    updates::UpdatesService* updates = nullptr;        // settings, self-update, client programs, app logs
    cluster::ClusterService* cluster = nullptr;        // this node's part in the cluster
    cluster::TaskMoves* task_moves = nullptr;          // tasks moving to or from this node
    TunnelService* tunnel = nullptr;                   // the relay tunnel's endpoint
};

// The message layer: given the daemon's context, how to handle each new
// connection. It also receives the session events (completions) and the
// scheduler's (runs starting and ending).
class MessageLayer : public SessionEvents, public TaskEvents {
public:
    virtual HandlerFactory handler_factory(DaemonContext& context) = 0;
    // Waits for the requests still running; called once the server stopped.
    virtual void stop() {}
    // Tells every authenticated connection (what the cluster pushes).
    virtual void push_to_all(const std::string& text) = 0;
    // What slows wrong tokens down, for the other ways a token is shown.
    virtual AuthThrottle* token_throttle() { return nullptr; }
};

// The message layer this build carries.
std::unique_ptr<MessageLayer> make_message_layer();

// The whole daemon program; returns the process exit status.
int run(int argc, char** argv);

}  // namespace vesk::daemon
