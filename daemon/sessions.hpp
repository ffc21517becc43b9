#pragma once
// Terminal sessions: programs on pseudo-terminals that the daemon owns. They
// outlive the connections that made or watch them. Output is read in large
// chunks on the manager's own thread, cut into valid UTF-8 frames, kept in a
// per-session ring for replay and history, and offered to subscribers in
// sequence order.
//
// The methods are plain C++ requests and results; the message layer turns
// them into wire messages. All methods may be called from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/output.hpp"
#include "daemon/screen.hpp"
#include "platform/pty.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace vesk::daemon {

// The text identifier a connection is given when it authenticates.
using ConnectionId = std::string;

// A connection's side of an output subscription.
class OutputSubscriber {
public:
    virtual ~OutputSubscriber() = default;
    // Takes one frame for sending. False when the client has fallen too far
    // behind: the frame is dropped and the subscription ends.
    virtual bool offer_output(const SharedBytes& frame) = 0;
    // The subscription to `session` ended because of a refused frame; the
    // client has everything up to `last_seq` and must resynchronise.
    virtual void output_lagged(const Uuid& session, std::uint64_t last_seq) = 0;
};

// What clients learn about a session (the daemon side of its wire record).
struct SessionRecord {
    Uuid id;
    std::optional<std::string> name;
    std::filesystem::path working_dir;
    std::optional<std::string> command;  // as requested; none for the default shell
    std::vector<std::string> argv;       // what actually runs
    std::chrono::system_clock::time_point created_at;
    std::chrono::system_clock::time_point last_active;
    std::uint32_t attached_clients = 0;
    std::vector<std::string> tags;
    bool hidden = false;
    std::optional<std::string> claimed_by;
    std::optional<ConnectionId> claim_id;
    platform::PtySize size;
    bool awaiting_input = false;
    std::optional<std::string> attention_reason;
    std::optional<std::string> attention_prompt;
    std::uint32_t pid = 0;
};

struct NewSession {
    // Empty: the default shell.
    std::vector<std::string> argv;
    std::filesystem::path working_dir;
    std::optional<std::string> name;
    std::optional<std::string> command;
    std::optional<platform::PtySize> size;
    std::vector<std::string> tags;
    bool hidden = false;
};

enum class ResizeStatus { applied, unchanged, not_owner, not_found, failed };

struct ResizeOutcome {
    ResizeStatus status = ResizeStatus::not_found;
    platform::PtySize size;              // the size in force afterwards
    std::optional<std::string> message;  // why it failed
    // Where in the output the new size takes effect (applied only).
    std::optional<std::uint64_t> boundary_seq;
};

struct ClaimRequest {
    ConnectionId connection;
    std::optional<std::string> client_name;
    std::vector<ConnectionId> reclaim_connection_ids;
    bool force = false;
};

struct ClaimOutcome {
    bool granted = false;
    // The holder afterwards (the old one when refused).
    std::optional<std::string> claimed_by;
    std::optional<ConnectionId> claim_id;
};

enum class SubscribeStatus { live, replayed, resync_required };

struct SubscribeOutcome {
    SubscribeStatus status = SubscribeStatus::live;
    std::uint64_t last_seq = 0;  // the newest seq when the subscription began
};

struct HistorySnapshot {
    std::string text;            // the ring's text, oldest first
    std::uint64_t last_seq = 0;  // the frame the text ends with
    bool truncated = false;      // older output was evicted
};

// Asynchronous happenings, reported from the manager's thread.
class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // The program ended and its output is drained; the session is gone from
    // the table. Also called for killed sessions.
    virtual void session_completed(const SessionRecord& last, std::optional<int> exit_code) = 0;
};

struct SessionManagerOptions {
    std::optional<std::string> default_pty_shell;
    std::size_t ring_bytes = 4 * 1024 * 1024;
    std::size_t read_chunk_bytes = 64 * 1024;
    std::size_t max_pending_input_bytes = 8 * 1024 * 1024;
};

// The program a session runs when none is named: the node's configured
// shell, else $SHELL, else /bin/sh.
std::string default_shell(const std::optional<std::string>& configured);

class SessionManager {
public:
    SessionManager(SessionManagerOptions options, SessionEvents* events);
    // Ends every session's program.
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    Result<SessionRecord> create(NewSession request);
    std::vector<SessionRecord> list() const;  // oldest first
    std::optional<SessionRecord> find(const Uuid& id) const;

    std::optional<SessionRecord> attach(const Uuid& id, const ConnectionId& connection);
    std::optional<SessionRecord> detach(const Uuid& id, const ConnectionId& connection);

    // Queues bytes for the program; fails for an unknown session or when too
    // much input is already waiting.
    Status write_input(const Uuid& id, std::string_view data);
    ResizeOutcome resize(const Uuid& id, const ConnectionId& connection, platform::PtySize size);
    // Unknown session: nothing.
    std::optional<ClaimOutcome> claim(const Uuid& id, const ClaimRequest& request);

    std::optional<SessionRecord> rename(const Uuid& id, std::string name);
    std::optional<SessionRecord> tag(const Uuid& id, std::vector<std::string> tags);
    std::optional<SessionRecord> set_attention(const Uuid& id, bool waiting, std::optional<std::string> reason,
                                               std::optional<std::string> prompt);

    // Ends the program and removes the session; false for an unknown session.
    bool kill(const Uuid& id);

    // Replays the frames after `from_seq` (none: live output only) and then
    // offers every new frame. Unknown session: nothing.
    std::optional<SubscribeOutcome> subscribe(const Uuid& id, std::shared_ptr<OutputSubscriber> subscriber,
                                              std::optional<std::uint64_t> from_seq);
    void unsubscribe(const Uuid& id, const OutputSubscriber* subscriber);
    // The ring's text and its last seq, taken together.
    std::optional<HistorySnapshot> history(const Uuid& id) const;
    // Rows of the rendered terminal (daemon/screen.hpp). Unknown session: nothing.
    std::optional<ScreenPage> history_page(const Uuid& id, std::uint64_t before_row, std::uint64_t max_rows) const;

    // Claims of open connections are binding; a closed connection's claim is
    // kept (its client may reclaim it after reconnecting) but anyone may take it.
    void connection_opened(const ConnectionId& connection);
    // A connection went away: its attachments and subscriptions end.
    void connection_closed(const ConnectionId& connection, const OutputSubscriber* subscriber);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::daemon
