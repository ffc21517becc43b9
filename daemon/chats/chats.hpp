#pragma once
// Chats: durable agent conversations in the store, each with its workspace
// folder, its attachments and its transcript (`<chats dir>/<id>.jsonl`).
// A message runs as a turn of the chat's agent session (agents::spawn),
// started when the chat has none; every transcript line is also pushed as
// an appending `chat_history`. The agent gets the chat's tool server
// (`vesk chat mcp`), which finds the chat, the daemon and its token in the
// environment only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "daemon/agents/agent_sessions.hpp"
#include "daemon/store/store.hpp"
#include "util/error.hpp"
#include "wire/messages/b_chats.hpp"
#include "wire/records/chat_context.hpp"
#include "wire/records/chat_info.hpp"
#include "wire/requests/chats.hpp"

namespace vesk::daemon {

// Bounds of what a client stores in a chat.
inline constexpr std::size_t max_chat_title_bytes = 256;
inline constexpr std::size_t max_chat_attachments = 64;
inline constexpr std::size_t max_chat_files = 16;
// A listed folder shows at most this many files.
inline constexpr std::size_t max_context_files = 500;
// A context file is read whole up to this size.
inline constexpr std::uintmax_t max_context_file_bytes = 4 * 1024 * 1024;
// A design chat shows at most this many screens, each read whole up to the size.
inline constexpr std::size_t max_design_screens = 100;
inline constexpr std::uintmax_t max_design_screen_bytes = 2 * 1024 * 1024;
// How long deleting a chat waits for its killed agent to end (its stop
// takes the sessions' grace period at most) before the chat's folder goes.
inline constexpr std::chrono::seconds chat_agent_end_wait{30};
// The folder of a design chat's screens, inside its workspace.
inline constexpr const char* design_folder = "design";

// How the chat's tool server reaches this daemon.
struct ChatToolServer {
    std::filesystem::path program;  // `vesk`
    std::string daemon_address;     // host:port
    std::string token;
};

struct ChatManagerOptions {
    std::filesystem::path chats_dir;  // transcripts, uploads, dedicated workspaces
    std::string node_label;
    std::optional<Uuid> node_id;
    std::optional<ChatToolServer> tool_server;
    // The notes vault's folder: the workspace of every notes chat.
    std::function<Result<std::filesystem::path>()> notes_vault;
};

class ChatManager {
public:
    ChatManager(Store& store, agents::AgentSessions& agents, SessionManager& sessions, ChatManagerOptions options);

    // Pushes go to every connection through it.
    void set_outlet(agents::AgentOutlet* outlet);
    // Known once the daemon listens.
    void set_tool_server(ChatToolServer server);

    std::vector<wire::ChatInfo> list() const;
    Result<wire::ChatInfo> create(const wire::req::CreateChat& request);
    // The chat and its whole transcript, in pieces of bounded size (the
    // first replaces, the others append).
    Result<std::vector<wire::msg::ChatHistory>> open(const Uuid& id) const;
    Result<wire::ChatInfo> rename(const Uuid& id, std::string title);
    Result<wire::ChatInfo> update_settings(const Uuid& id, const wire::ChatSettings& settings);
    Status remove(const Uuid& id);
    Result<wire::ChatInfo> send(const wire::req::SendChatMessage& request);
    Result<wire::ChatInfo> stop(const Uuid& id);
    // A notice of the daemon in the chat's transcript, shown as an error line.
    Status note(const Uuid& id, const std::string& text);
    // The chat's running agent goes on with the tools it asked for. An agent
    // that cannot pause for an approval is said so in the transcript.
    Status approve(const Uuid& id, const std::vector<std::string>& request_ids,
                   const agents::AgentSessions::PermissionAnswers& answers);
    Result<wire::ChatInfo> add_attachments(const Uuid& id, const std::vector<wire::ChatAttachmentInput>& items);
    Result<wire::ChatInfo> remove_attachments(const Uuid& id, const std::vector<Uuid>& ids);
    Result<std::vector<wire::ChatAttachmentStatus>> statuses(const Uuid& id) const;
    Result<std::vector<wire::ChatContextEntry>> context(const Uuid& id) const;
    // The HTML screens of a design chat: `<workspace>/design/*.html`, by name.
    Result<std::vector<wire::ChatDesignScreen>> design_screens(const Uuid& id) const;
    Result<wire::msg::ChatContextFile> read_context_file(const Uuid& id, const std::string& path,
                                                         const std::optional<Uuid>& node_id) const;

private:
    Result<wire::ChatInfo> find(const Uuid& id) const;
    Result<wire::ChatAttachment> attachment_of(const wire::ChatAttachmentInput& item) const;
    Status save(wire::ChatInfo& chat);
    void push(const wire::ServerMessage& message);
    void transcript_line(const Uuid& id, const std::string& line);
    void working(const Uuid& id, bool on);
    Result<SessionRecord> start_agent(const wire::ChatInfo& chat, std::string prompt);

    Store& store_;
    agents::AgentSessions& agents_;
    SessionManager& sessions_;
    ChatManagerOptions options_;

    mutable std::mutex mutex_;
    agents::AgentOutlet* outlet_ = nullptr;
    std::unordered_map<Uuid, std::string> resume_ids_;  // the agent's own session of each chat
};

}  // namespace vesk::daemon
