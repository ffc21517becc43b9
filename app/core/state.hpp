#pragma once
// AppState: the app's one shared state record. Every command body and
// connection task runs on the core thread, so fields are read and written
// without locks; a task sees another's change only across a co_await.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/artifacts.hpp"
#include "app/core/connection.hpp"
#include "app/core/events.hpp"
#include "app/core/loop_mailbox.hpp"
#include "app/core/profiles.hpp"
#include "app/core/reply.hpp"
#include "app/core/runtime.hpp"
#include "app/core/shell_host.hpp"
#include "app/core/token_vault.hpp"
#include "wire/types.hpp"
#include "util/uuid.hpp"
#include "wire/json.hpp"
#include "wire/records/session_info.hpp"

namespace vesk::app {

// The app's one live daemon connection.
struct ActiveConnection {
    std::string address;
    std::string token;
    std::optional<std::string> cluster_token;
    std::optional<std::string> profile_name;
    std::optional<std::string> daemon_version;
    std::optional<std::string> platform;
    std::shared_ptr<WsWriter> writer;
    std::shared_ptr<WsSocket> socket;
    TaskHandle reader_handle;
    TaskHandle ping_handle;
    TaskHandle writer_handle;
    std::uint64_t attempt_id = 0;
    bool use_tls = false;

    // Reader, ping, writer, in that order; then the socket is closed.
    void abort_tasks();
};

// One chunk of a download, as the daemon sent it.
struct FileChunk {
    wire::Bytes data;
    std::uint64_t offset = 0;
    std::uint64_t total_size = 0;
    bool eof = false;
};

struct AppPaths {
    std::filesystem::path config_dir;  // profiles.json unless PROFILES_PATH says otherwise
    std::filesystem::path data_dir;    // the profile key; empty without a per-user data folder
    std::filesystem::path log_dir;     // vesk-app.log.YYYY-MM-DD
    std::filesystem::path download_dir;  // empty: the user's download folder
    std::filesystem::path program;       // empty: the running program

    // The log folder the log commands read: none without a data folder (the
    // writer's fallback in the temporary folder is not theirs).
    std::filesystem::path readable_log_dir() const { return data_dir.empty() ? std::filesystem::path() : log_dir; }
};

struct AppState {
    AppState(Executor executor, ShellHost& host, AppPaths paths, TokenVault vault, ConnectionTimes times);

    Executor executor;
    // Workers hand their results to the loop through it (loop_mailbox.hpp).
    OwnedMailbox mailbox;
    ShellHost& host;
    AppPaths paths;
    TokenVault vault;
    ConnectionTimes times;

    std::optional<ActiveConnection> active_connection;
    std::vector<ConnectionProfile> profiles;
    std::vector<wire::SessionInfo> sessions;
    std::set<Uuid> attached_sessions;

    // Commands that wait for the daemon's answer through the event loop.
    std::optional<Reply<std::string>> new_session_waiter;  // the new session's id
    // Kill requests by session id: each waits for the answer about its own
    // session, so two kills never take each other's replies.
    std::multimap<Uuid, Reply<Unit>> kill_session_waiters;
    // Session files the daemon is storing, by request id: the stored path or
    // the daemon's message.
    std::map<std::string, Reply<std::string>> pending_attachment_saves;
    // The confirmed project commands: one slot per kind, the latest command's.
    std::optional<Reply<Unit>> create_project_waiter;
    std::optional<Reply<Unit>> update_project_waiter;
    std::optional<Reply<Unit>> delete_project_waiter;
    // The one request for this daemon's local addresses that waits (a later
    // one closes an earlier one's channel).
    std::optional<Reply<std::vector<std::string>>> local_addresses_waiter;
    // Downloads waiting for one chunk each, by the chunk request's id.
    std::map<std::string, Reply<FileChunk>> pending_file_chunks;
    // Paths on this machine the user chose in a file dialog: the only places
    // besides the download folder where the page may have files written.
    std::set<std::string> user_chosen_paths;

    // Whether the app's configuration named an account session when last
    // read (commands/account.cpp); none before the first read.
    std::optional<bool> account_signed_in;

    std::optional<std::string> connection_id;
    std::uint64_t last_pong_ms = 0;
    bool stale = false;
    std::uint64_t attempt = 0;

    // Tests watch the race's candidates start.
    CandidateObserver candidate_observer;

    std::filesystem::path profiles_file() const;
    void save_profiles_now() const;  // failures are not reported

    // Empties the slot; the record's tasks are stopped and its socket closed.
    void clear_active_connection();
    // Installs `record` when no newer attempt began; otherwise stops its
    // tasks and returns false.
    bool install_active_connection_if_current(ActiveConnection record, std::uint64_t attempt_id);


    // The writer of the active connection, or "not connected to daemon".
    Result<std::shared_ptr<WsWriter>> writer() const;

    void emit(Event event, const json::Value& payload) const;

    // The folder downloads and exports land in.
    Result<std::filesystem::path> downloads_folder() const;

    // Starts a task the core stops at shutdown.
    TaskHandle spawn(Task<> task);
    // Stops every task started through spawn().
    void abort_all_tasks();

    // Last, so it goes first: its worker is done before the rest goes.
    ArtifactDownloads artifacts;

private:
    std::vector<TaskHandle> tasks_;
};

}  // namespace vesk::app
