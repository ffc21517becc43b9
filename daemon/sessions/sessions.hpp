#pragma once
// Terminal sessions: programs on pseudo-terminals that the daemon owns. They
// outlive the connections that made or watch them. Output is read in large
// chunks on the manager's own thread, cut into valid UTF-8 frames, kept in a
// per-session ring for replay and history, and offered to subscribers in
// sequence order.
//
// A session completes when its program exits (seen through the exit itself,
// not the end of the terminal's output: a child that left the program's
// session may hold the terminal open for good). Killing a session, and
// stopping the manager, end the program's whole process tree: hang-up and
// TERM first, KILL after a grace period. An ended session's output and exit
// code stay readable until the retention limits drop them.
//
// Every text a client can store in a session is bounded (the session list
// carries them all to every client).
//
// The methods are plain C++ requests and results; the message layer turns
// them into wire messages. All methods may be called from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/sessions/output.hpp"
#include "daemon/sessions/screen.hpp"
#include "platform/pty.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/enums.hpp"

namespace vesk::daemon {

// The text identifier a connection is given when it authenticates.
using ConnectionId = std::string;

// Bounds of what a client may store in a session, in bytes.
inline constexpr std::size_t max_session_name_bytes = 256;
inline constexpr std::size_t max_session_tags = 32;
inline constexpr std::size_t max_session_tag_bytes = 64;
inline constexpr std::size_t max_attention_reason_bytes = 1024;
inline constexpr std::size_t max_attention_prompt_bytes = 8 * 1024;
inline constexpr std::size_t max_command_bytes = 16 * 1024;  // the program and its arguments
inline constexpr std::size_t max_working_dir_bytes = 4096;
inline constexpr std::size_t max_client_name_bytes = 256;

// A connection's side of an output subscription.
class OutputSubscriber {
public:
    virtual ~OutputSubscriber() = default;
    // Takes one frame for sending. False when the client already has its
    // output budget waiting; `past_budget` takes it all the same (the end
    // of an ended session's stream, which the ring bounds).
    virtual bool offer_output(const SharedBytes& frame, bool past_budget = false) = 0;
    // After a refused frame: `ready` is called once, from any thread and
    // under no lock of the caller's, when the client has taken enough that
    // offering may go on (at once when it has already). False when the
    // subscriber cannot tell: the subscription then ends at the refusal.
    virtual bool notify_when_ready(std::function<void()> /*ready*/) { return false; }
    // When the client last took output off its queue (a frame written out
    // to it), when the subscriber can tell: a client that reads slowly takes
    // no new frame until it has taken a good part of its budget, which may
    // be longer than the stall limit, yet it is still reading.
    virtual std::optional<std::chrono::steady_clock::time_point> output_taken_at() const { return std::nullopt; }
    // The subscription to `session` ended because of a refused frame; the
    // client has everything up to `last_seq` and must resynchronise.
    virtual void output_lagged(const Uuid& session, std::uint64_t last_seq) = 0;
};

// What drives a session that has no terminal program of its own (an agent
// session): its input goes to the driver, which publishes the session's
// output (SessionManager::feed) and its end (SessionManager::finish).
class SessionDriver {
public:
    virtual ~SessionDriver() = default;
    virtual Status input(std::string_view data) = 0;
    // The session was killed: end what runs, then finish the session.
    virtual void stop() = 0;
};

// What an agent session adds to its record.
struct AgentSide {
    wire::AgentProvider provider = wire::AgentProvider::Claude;
    std::optional<std::string> model;
    std::optional<std::string> resume_id;  // the agent's own session id, once known
    bool working = false;                  // a turn runs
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
    std::uint32_t pid = 0;  // 0 for a driven session
    std::optional<AgentSide> agent;
    std::optional<std::uint32_t> adopted_pid;  // the process whose work it took over
    std::optional<Uuid> project_id;            // the project it was started in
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
    // The id to give it (a caller that must name the session to its program
    // beforehand, or a driver made before the session); none: a fresh one.
    // An id in use is refused.
    std::optional<Uuid> id;
    // Set on top of the session's environment (never our credentials).
    std::map<std::string, std::string> env;
    // A driven session: no program is started; the driver runs it.
    std::shared_ptr<SessionDriver> driver;
    std::optional<AgentSide> agent;
    // It goes on with what this process ran (an adopted session).
    std::optional<std::uint32_t> adopted_pid;
    std::optional<Uuid> project_id;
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
    // The session has ended (and is still retained): the replay was all of
    // it, nothing follows.
    bool ended = false;
    std::optional<int> exit_code;
};

struct HistorySnapshot {
    std::string text;            // the ring's text, oldest first
    std::uint64_t last_seq = 0;  // the frame the text ends with
    bool truncated = false;      // older output was evicted
    // The rendered screen's last rows, drawn up to `last_seq`, when asked
    // for and the session has a screen: numbered as its history pages are.
    std::optional<ScreenPage> tail;
};

// Asynchronous happenings, reported from the manager's thread.
class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // The program ended and its output is drained; the session is gone from
    // the table. Also called for killed sessions, which left the table when
    // the kill began (`left_table` false: the list did not change now).
    virtual void session_completed(const SessionRecord& last, std::optional<int> exit_code, bool left_table) = 0;
    // A kept session taken back after the daemon's start, once its holder
    // answered: the list gained it.
    virtual void session_restored(const SessionRecord& record) { (void)record; }
};

struct SessionManagerOptions {
    std::optional<std::string> default_pty_shell;
    std::size_t ring_bytes = 4 * 1024 * 1024;
    std::size_t read_chunk_bytes = 64 * 1024;
    // Reading a session's terminal waits for a follower a ring behind while
    // its client takes output; one whose client took none for this long
    // holds it up no more (and must resynchronise once its place has left
    // the ring).
    std::chrono::milliseconds follower_stall_limit = std::chrono::seconds(10);
    std::size_t max_pending_input_bytes = 8 * 1024 * 1024;
    // How long a killed or stopped program may take to end after hang-up and
    // TERM before it and its process tree get KILL.
    std::chrono::milliseconds stop_grace = std::chrono::seconds(3);
    // Ended sessions whose output and exit code stay readable: the newest
    // this many, for this long, holding at most this much output in all.
    std::size_t retained_sessions = 100;
    std::chrono::seconds retained_for = std::chrono::hours(1);
    std::size_t retained_bytes = 64 * 1024 * 1024;
    // The file mode creation mask session programs start with (the daemon's
    // own when unset).
    std::optional<unsigned> program_umask;
    // Sessions outlive the daemon: each terminal is kept by a holder process
    // (daemon/sessions/holder.hpp) and its record saved in `saved_sessions_dir`; stop
    // saves each session's output there too instead of ending it.
    bool keep_sessions = false;
    // Where kept sessions are saved, for `restore` (none: nothing kept).
    std::filesystem::path saved_sessions_dir;
};

// A session that has ended, as long as it is retained.
struct EndedSession {
    SessionRecord record;
    std::optional<int> exit_code;
};

// A change that was refused because of what it asked for (text too long);
// an unknown session is no error but nothing.
using SessionChange = Result<std::optional<SessionRecord>>;

// What a session's program finds in its environment on top of ours (a null
// value: removed): the session it runs in (under both prefixes: the legacy
// one is read first), and none of our credentials.
std::map<std::string, std::optional<std::string>> program_environment(const Uuid& id);

// The program a session runs when none is named: the node's configured
// shell, else $SHELL, else /bin/sh.
std::string default_shell(const std::optional<std::string>& configured);

// A variable of ours that carries a secret (a token, secret, password or
// key); programs the daemon starts never see one.
bool is_credential_variable(std::string_view name);
// The credential variables our environment holds now: what every program
// the daemon starts has removed from its environment.
std::vector<std::string> credential_variables();

class SessionManager {
public:
    SessionManager(SessionManagerOptions options, SessionEvents* events);
    // Stops, when not stopped yet.
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    Result<SessionRecord> create(NewSession request);
    std::vector<SessionRecord> list() const;  // oldest first
    // Each record, oldest first, seen under its session's lock without a copy.
    void each_record(const std::function<void(const SessionRecord&)>& see) const;
    std::optional<SessionRecord> find(const Uuid& id) const;

    std::optional<SessionRecord> attach(const Uuid& id, const ConnectionId& connection);
    std::optional<SessionRecord> detach(const Uuid& id, const ConnectionId& connection);

    // Queues bytes for the program; fails for an unknown session or when too
    // much input is already waiting.
    Status write_input(const Uuid& id, std::string_view data);
    ResizeOutcome resize(const Uuid& id, const ConnectionId& connection, platform::PtySize size);
    // Unknown session: nothing.
    Result<std::optional<ClaimOutcome>> claim(const Uuid& id, const ClaimRequest& request);

    SessionChange rename(const Uuid& id, std::string name);
    SessionChange tag(const Uuid& id, std::vector<std::string> tags);
    SessionChange set_attention(const Uuid& id, bool waiting, std::optional<std::string> reason,
                                std::optional<std::string> prompt);

    // Removes the session from the table and ends its program's process
    // tree; `gone` runs (on the manager's thread) once none of it runs any
    // more. False for an unknown session.
    bool kill(const Uuid& id, std::function<void()> gone = {});

    // Driven sessions: output published by the driver, in call order; `then`
    // runs on the manager's thread once the frame went out.
    void feed(const Uuid& id, std::string bytes, std::function<void()> then = {});
    // Changes the agent side of a driven session's record.
    std::optional<SessionRecord> update_agent(const Uuid& id, const std::function<void(AgentSide&)>& change);
    // The driven session ended (after the output fed before this call).
    void finish(const Uuid& id, std::optional<int> exit_code);

    // An ended session still retained.
    std::optional<EndedSession> ended(const Uuid& id) const;

    // Ends every session's process tree and waits until it has ended (KILL
    // after the grace period) — or, keeping sessions, saves them and leaves
    // them running; then no call starts anything any more. Idempotent.
    void stop();
    // Takes back the sessions a daemon before kept: their terminals from
    // their holders, their records and output from where they were saved.
    // One whose holder is gone comes back as ended. Also when sessions are
    // no longer kept: they then end at the next stop.
    void restore();

    // Replays the frames after `from_seq` (none: live output only) and then
    // offers every new frame; of an ended session still retained, only the
    // replay. Unknown session: nothing.
    std::optional<SubscribeOutcome> subscribe(const Uuid& id, std::shared_ptr<OutputSubscriber> subscriber,
                                              std::optional<std::uint64_t> from_seq);
    void unsubscribe(const Uuid& id, const OutputSubscriber* subscriber);
    // The ring's text and its last seq, taken together; also of an ended
    // session still retained.
    // `tail_rows` > 0 also takes that many of the screen's last rows, in the
    // same instant as the ring's text.
    std::optional<HistorySnapshot> history(const Uuid& id, std::uint64_t tail_rows = 0) const;
    // Rows of the rendered terminal (daemon/sessions/screen.hpp). Unknown session: nothing.
    std::optional<ScreenPage> history_page(const Uuid& id, std::uint64_t before_row, std::uint64_t max_rows) const;

    // Claims of open connections are binding; a closed connection's claim is
    // kept (its client may reclaim it after reconnecting) but anyone may take it.
    void connection_opened(const ConnectionId& connection);
    // A connection went away: its attachments and subscriptions end.
    void connection_closed(const ConnectionId& connection, const OutputSubscriber* subscriber);

private:
    Result<SessionRecord> create_driven(NewSession request);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::daemon
