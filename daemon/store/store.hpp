#pragma once
// The daemon's durable state behind one small interface, so that a
// replicated engine can stand behind it when nodes form a cluster. The
// embedded default is one SQLite file in the daemon's data folder.
//
// Records are kept in their wire form; each write is one transaction.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/records/chat_info.hpp"
#include "wire/records/inbox_entry.hpp"
#include "wire/records/project.hpp"
#include "wire/records/session_info.hpp"
#include "wire/records/task.hpp"
#include "wire/records/team.hpp"
#include "wire/records/team_chat_message.hpp"

namespace vesk::daemon {

// An agent session as last known: its wire record and whether it ended.
struct StoredAgentSession {
    wire::SessionInfo info;
    bool ended = false;
    std::optional<int> exit_code;
};

class Store {
public:
    virtual ~Store() = default;

    // In the order they were first stored.
    virtual Result<std::vector<wire::Project>> projects() = 0;
    virtual Result<std::optional<wire::Project>> project(const Uuid& id) = 0;
    // Inserts or replaces the record with this id.
    virtual Status put_project(const wire::Project& project) = 0;
    // False when there was none.
    virtual Result<bool> delete_project(const Uuid& id) = 0;

    // Scheduled tasks, in the order they were first stored.
    virtual Result<std::vector<wire::Task>> tasks() = 0;
    virtual Status put_task(const wire::Task& task) = 0;
    // The task and its runs; false when there was none.
    virtual Result<bool> delete_task(const Uuid& id) = 0;

    // A task's runs, newest first.
    virtual Result<std::vector<wire::TaskRun>> task_runs(const Uuid& task) = 0;
    // Runs still marked running (left so by a daemon that stopped short).
    virtual Result<std::vector<wire::TaskRun>> unfinished_task_runs() = 0;
    // Inserts or replaces the run with this id; of its task's runs only the
    // newest `keep` stay.
    virtual Status put_task_run(const wire::TaskRun& run, std::size_t keep) = 0;
    virtual Status clear_task_runs(const Uuid& task) = 0;

    // Agent teams, in the order they were first stored.
    virtual Result<std::vector<wire::Team>> teams() = 0;
    virtual Result<std::optional<wire::Team>> team(const Uuid& id) = 0;
    virtual Status put_team(const wire::Team& team) = 0;
    // The team, its messages and its inboxes; false when there was none.
    virtual Result<bool> delete_team(const Uuid& id) = 0;
    // A message between team members, kept in the order relayed.
    virtual Status add_team_message(const Uuid& team_id, const wire::TeamChatMessage& message) = 0;
    virtual Result<std::vector<wire::TeamChatMessage>> team_messages(const Uuid& team_id) = 0;
    // Appends to a member's inbox; the entry's `seq` is given here, counting
    // from 1 per inbox.
    virtual Result<wire::InboxEntry> add_inbox_entry(const Uuid& team_id, const Uuid& session_id,
                                                     wire::InboxEntry entry) = 0;
    // The entries whose seq is above `after_seq`, oldest first.
    virtual Result<std::vector<wire::InboxEntry>> inbox(const Uuid& team_id, const Uuid& session_id,
                                                        std::uint64_t after_seq) = 0;

    // Agent sessions, in the order they were first stored.
    virtual Result<std::vector<StoredAgentSession>> agent_sessions() = 0;
    virtual Status put_agent_session(const StoredAgentSession& session) = 0;
    // Marks every agent session not ended yet as ended without an exit code
    // (their programs did not survive the daemon); how many were.
    virtual Result<std::size_t> end_agent_sessions() = 0;
    // False when there was none.
    virtual Result<bool> delete_agent_session(const Uuid& id) = 0;

    // Chats, in the order they were first stored.
    virtual Result<std::vector<wire::ChatInfo>> chats() = 0;
    virtual Status put_chat(const wire::ChatInfo& chat) = 0;
    virtual Result<bool> delete_chat(const Uuid& id) = 0;

    // Records of the smaller domains (SSH connections, agent documents, ...)
    // by kind: a kind names one domain's record type, `body` is its JSON
    // (or, for a sealed secret, its base64 text). In the order first stored.
    virtual Result<std::vector<std::string>> records(std::string_view kind) = 0;
    virtual Result<std::optional<std::string>> record(std::string_view kind, std::string_view id) = 0;
    virtual Status put_record(std::string_view kind, std::string_view id, const std::string& body) = 0;
    // False when there was none.
    virtual Result<bool> delete_record(std::string_view kind, std::string_view id) = 0;
};

inline constexpr const char* store_file_name = "veskd.db";

// Opens (creating and migrating as needed) the store file at `path`.
Result<std::unique_ptr<Store>> open_sqlite_store(const std::filesystem::path& path);

}  // namespace vesk::daemon
