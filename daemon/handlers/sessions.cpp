// The session requests: terminals on pseudo-terminals, their attachments,
// claims, output subscriptions, history and attachments saved into them.

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "daemon/agents/adopt.hpp"
#include "daemon/agents/agent_sessions.hpp"
#include "daemon/server/baseline.hpp"
#include "daemon/cluster/cluster_service.hpp"
#include "daemon/server/exchange.hpp"
#include "daemon/projects/files.hpp"
#include "daemon/projects/projects.hpp"
#include "daemon/sessions/session_info.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

// Names the session, so that a client waiting on several can tell which.
std::string not_found(const Uuid& id) { return fmt::format("session {} not found", id.to_string()); }

// History lines sent when a client names no bound.
constexpr std::size_t default_history_lines = 1000;

// What a session runs: a command with arguments as given; a bare command
// line goes through the shell so that "htop -d 5" works like in a terminal.
std::vector<std::string> program_of(const std::optional<std::string>& command,
                                    const std::optional<std::vector<std::string>>& arguments) {
    if (!command || command->empty()) return {};
    if (arguments) {
        std::vector<std::string> argv{*command};
        argv.insert(argv.end(), arguments->begin(), arguments->end());
        return argv;
    }
    if (command->find_first_of(" \t") != std::string::npos) return {"/bin/sh", "-c", *command};
    return {*command};
}

std::filesystem::path working_dir_of(const std::string& requested, const DaemonConfig& config) {
    if (!requested.empty()) return requested;
    return default_working_dir(config);
}

std::string export_file_name(const SessionRecord& r) {
    std::string base = r.name && !r.name->empty() ? *r.name : r.id.to_string().substr(0, 8);
    for (auto& c : base) {
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    return "session-" + base + ".txt";
}

std::string current_user() {
    if (passwd* p = ::getpwuid(::geteuid()); p && p->pw_name) return p->pw_name;
    return {};
}

wire::PtyResizeStatus wire_status(ResizeStatus s) {
    switch (s) {
        case ResizeStatus::applied: return wire::PtyResizeStatus::Applied;
        case ResizeStatus::unchanged: return wire::PtyResizeStatus::Unchanged;
        case ResizeStatus::not_owner: return wire::PtyResizeStatus::NotOwner;
        case ResizeStatus::not_found: return wire::PtyResizeStatus::NotFound;
        case ResizeStatus::failed: break;
    }
    return wire::PtyResizeStatus::Failed;
}

bool watchers(const Exchange& x) { return x.watches_sessions(); }

void others_updated(Exchange& x, const SessionRecord& r) {
    x.tell_others(m::SessionUpdated{session_info(r, x.context())}, watchers);
}

void changed(Exchange& x, const Uuid& id, const SessionChange& record) {
    if (!record) return x.fail(record.error().message());
    if (!*record) return x.reply(m::SessionUnknown{id});
    x.reply(m::SessionUpdated{session_info(**record, x.context())});
    others_updated(x, **record);
}

void created(Exchange& x, Result<SessionRecord> record, bool terminal) {
    if (!record) return x.fail(record.error().report());
    auto info = session_info(*record, x.context());
    if (terminal) x.reply(m::TerminalOpened{info});
    else x.reply(m::SessionCreated{info});
    x.others_session_added(info);
    // A provider's sign-in terminal is watched for its sign-in page (told
    // after the session itself).
    if (!record->agent && x.context().agents) x.context().agents->terminal_started(*record);
}

void write(Exchange& x, const Uuid& id, std::string data) {
    auto& sessions = x.context().sessions;
    if (auto ok = sessions.write_input(id, data); !ok) {
        if (!sessions.find(id)) return x.fail(not_found(id));
        x.fail(ok.error().message());
    }
}

void attach_to(Exchange& x, const Uuid& id) {
    auto& sessions = x.context().sessions;
    auto record = sessions.attach(id, x.connection_id());
    if (!record) {
        // One that ended a moment ago is named (its output stays readable as
        // history), so that a client that raced its end can tell.
        if (sessions.ended(id)) return x.fail(fmt::format("cannot attach to session {}: it has ended", id.to_string()));
        return x.fail(not_found(id));
    }
    // An attached client receives the session's output from now on.
    x.follow(id, true);
    x.reply(m::Attached{id});
    sessions.subscribe(id, x.subscriber(), std::nullopt);
    others_updated(x, *record);
}

void detach_from(Exchange& x, const Uuid& id) {
    auto& sessions = x.context().sessions;
    auto record = sessions.detach(id, x.connection_id());
    if (!record) return x.fail(not_found(id));
    sessions.unsubscribe(id, x.subscriber().get());
    x.follow(id, false);
    x.reply(m::Detached{id});
    others_updated(x, *record);
}

// An agent session: the provider's program runs a turn per prompt. The
// requester follows it (its events and output) from the start.
void new_agent_session(Exchange& x, const rq::NewSession& r, NewSession terminal) {
    auto* agents = x.context().agents;
    if (!agents) return x.fail("agent sessions are not available on this daemon");
    if (r.arguments && !r.arguments->empty()) {
        return x.fail("an agent session takes no program arguments");
    }
    agents::AgentSpawn spawn{.provider = r.provider,
                             .working_dir = terminal.working_dir,
                             .name = r.name,
                             .resume_id = r.resume_id,
                             .tags = r.tags,
                             .hidden = r.hidden};
    spawn.project_id = terminal.project_id;
    auto record = agents->spawn(std::move(spawn));
    if (!record) return x.fail(record.error().message());
    x.follow(record->id, true);
    x.context().sessions.subscribe(record->id, x.subscriber(), 0);
    created(x, std::move(record), false);
}

void new_session(Exchange& x, const rq::NewSession& r) {
    auto& context = x.context();
    if (r.mode == wire::SessionMode::Adopted) {
        return x.fail("a running process is adopted with adopt_session, which names it");
    }
    if (r.node_id && r.node_id != node_uuid(context)) {
        return x.fail(fmt::format("node {} is not this node, and this daemon has no cluster yet", r.node_id->to_string()));
    }
    // The node's defaults (update_node_defaults) stand in for what the
    // request leaves out.
    auto defaults = context.cluster ? context.cluster->session_defaults() : cluster::ClusterService::SessionDefaults{};
    auto user = r.run_as_user && !r.run_as_user->empty() ? r.run_as_user : defaults.session_user;
    if (user && !user->empty() && *user != current_user()) {
        return x.fail(fmt::format("sessions run as the daemon's own user here, not as {}", *user));
    }
    // A session started in a project runs in its folder and, when no
    // program is named, under the project's shell.
    std::string working_dir = r.working_dir;
    auto argv = program_of(r.command, r.arguments);
    if (r.project_id) {
        auto project = find_project(context, *r.project_id);
        if (!project) return x.fail(project.error().message());
        if (working_dir.empty()) working_dir = project->working_dir;
        if (argv.empty() && project->default_shell && !project->default_shell->empty()) argv = {*project->default_shell};
    }
    if (argv.empty() && defaults.pty_shell) argv = {*defaults.pty_shell};
    NewSession request{.argv = std::move(argv),
                       .working_dir = working_dir_of(working_dir, context.config),
                       .name = r.name,
                       .command = r.command,
                       .tags = r.tags,
                       .hidden = r.hidden};
    request.project_id = r.project_id;
    if (r.cols && r.rows) request.size = platform::PtySize{*r.cols, *r.rows};
    if (r.mode == wire::SessionMode::Sdk) return new_agent_session(x, r, std::move(request));
    created(x, context.sessions.create(std::move(request)), false);
}

void open_terminal(Exchange& x, const rq::OpenTerminal& r) {
    auto& context = x.context();
    auto argv = program_of(r.command, r.args ? r.args : std::optional<std::vector<std::string>>(std::vector<std::string>{}));
    NewSession request{.argv = std::move(argv),
                       .working_dir = working_dir_of(r.working_dir, context.config),
                       .name = r.name,
                       .command = r.command.empty() ? std::nullopt : std::optional<std::string>(r.command)};
    created(x, context.sessions.create(std::move(request)), true);
}

void list_sessions(Exchange& x, const rq::ListSessions&) {
    x.watch_sessions();
    x.reply_session_list();
}

void attach(Exchange& x, const rq::Attach& r) { attach_to(x, r.session_id); }
void open_session(Exchange& x, const rq::OpenSession& r) { attach_to(x, r.session_id); }
void detach(Exchange& x, const rq::Detach& r) { detach_from(x, r.session_id); }
void close_session(Exchange& x, const rq::CloseSession& r) { detach_from(x, r.session_id); }

void send_input(Exchange& x, const rq::SendInput& r) {
    // A prompt is a line: it is entered as typed, then Enter. The sender
    // follows the session's output from here on.
    std::string data = r.input;
    if (data.empty() || (data.back() != '\n' && data.back() != '\r')) data += '\r';
    auto& sessions = x.context().sessions;
    if (!sessions.find(r.session_id)) return x.fail(not_found(r.session_id));
    sessions.subscribe(r.session_id, x.subscriber(), std::nullopt);
    x.follow(r.session_id, true);
    write(x, r.session_id, std::move(data));
}

void send_pty_input(Exchange& x, const rq::SendPtyInput& r) { write(x, r.session_id, r.data); }

void resize(Exchange& x, const rq::ResizePty& r) {
    auto& sessions = x.context().sessions;
    // Ownership is that of this connection; a connection id in the request
    // (anyone can read a claim id from the session list) is not trusted.
    auto outcome = sessions.resize(r.session_id, x.connection_id(), {r.cols, r.rows});
    x.reply(m::PtyResizeResult{.session_id = r.session_id,
                               .request_id = r.request_id,
                               .status = wire_status(outcome.status),
                               .cols = outcome.size.cols,
                               .rows = outcome.size.rows,
                               .message = outcome.message});
    if (outcome.status != ResizeStatus::applied) return;
    // Output after the frame the resize followed is laid out at the new size.
    auto boundary = wire::write_server_message(m::PtyResizeBoundary{.session_id = r.session_id,
                                                                    .seq = outcome.boundary_seq.value_or(0) + 1,
                                                                    .cols = outcome.size.cols,
                                                                    .rows = outcome.size.rows,
                                                                    .request_id = r.request_id});
    // The boundary belongs to the output stream: those following it get it.
    x.send(boundary);
    x.tell_others_text(boundary, [&](const Exchange& o) { return o.follows(r.session_id); });
    if (auto record = sessions.find(r.session_id)) {
        x.reply(m::SessionUpdated{session_info(*record, x.context())});
        others_updated(x, *record);
    }
}

void claim(Exchange& x, const rq::ClaimSession& r) {
    auto& sessions = x.context().sessions;
    // A client speaks for its own connection; a connection id of another
    // connection is not taken on trust.
    auto outcome = sessions.claim(r.session_id, {.connection = x.connection_id(),
                                                 .client_name = r.client_name,
                                                 .reclaim_connection_ids = r.reclaim_connection_ids,
                                                 .force = r.force});
    if (!outcome) return x.fail(outcome.error().message());
    if (!*outcome) {
        // A client that raced the end keeps the ended session: no "unknown".
        if (sessions.ended(r.session_id)) {
            return x.fail(fmt::format("failed to claim session: session {} has ended", r.session_id.to_string()));
        }
        return x.reply(m::SessionUnknown{r.session_id});
    }
    x.reply(m::SessionClaimed{r.session_id, (*outcome)->claimed_by, (*outcome)->claim_id});
    if (!(*outcome)->granted) return;
    if (auto record = sessions.find(r.session_id)) others_updated(x, *record);
}

void subscribe(Exchange& x, const rq::SubscribeOutput& r) {
    auto& sessions = x.context().sessions;
    auto since_history = x.take_history_seq(r.session_id);
    auto outcome = sessions.subscribe(r.session_id, x.subscriber(), r.from_seq ? r.from_seq : since_history);
    // Past the ring since that history: live output, as asked.
    if (!r.from_seq && since_history && outcome && outcome->status == SubscribeStatus::resync_required)
        outcome = sessions.subscribe(r.session_id, x.subscriber(), std::nullopt);
    if (!outcome) return x.reply(m::SessionUnknown{r.session_id});
    // An ended session is no unknown one (a client drops those as killed):
    // a session that ends at once has often ended before its client asks.
    if (!outcome->ended) x.follow(r.session_id, true);
    if (outcome->status == SubscribeStatus::resync_required) {
        x.reply(m::ResyncRequired{r.session_id, outcome->last_seq});
    }
    if (outcome->ended) x.reply(m::SessionCompleted{r.session_id, outcome->exit_code});
}

void unsubscribe(Exchange& x, const rq::UnsubscribeOutput& r) {
    x.take_history_seq(r.session_id);
    x.context().sessions.unsubscribe(r.session_id, x.subscriber().get());
    x.follow(r.session_id, false);
}

void history(Exchange& x, const rq::GetSessionHistory& r) {
    std::size_t count = default_history_lines;
    if (r.tail_rows) count = *r.tail_rows;
    else if (r.limit) count = static_cast<std::size_t>(std::min<std::uint64_t>(*r.limit, SIZE_MAX));
    auto snapshot = x.context().sessions.history(r.session_id, count);
    if (!snapshot && x.context().agents) {
        // An agent session of an earlier run of the daemon: its transcript.
        if (auto lines = x.context().agents->transcript(r.session_id)) {
            if (lines->size() > count) lines->erase(lines->begin(), lines->end() - static_cast<std::ptrdiff_t>(count));
            return x.reply(m::SessionHistory{.session_id = r.session_id, .last_seq = 0, .lines = std::move(*lines), .more = false});
        }
    }
    if (!snapshot) return x.reply(m::SessionUnknown{r.session_id});
    x.took_history(r.session_id, snapshot->last_seq);
    m::SessionHistory out{.session_id = r.session_id, .last_seq = snapshot->last_seq, .more = false};
    if (!snapshot->tail) {
        out.lines = terminal_tail_lines(snapshot->text, count);
        return x.reply(std::move(out));
    }
    // The ring's own bytes keep colours and cursor moves, but their lines are
    // not the screen's rows: they serve only while they hold all the output,
    // so that nothing lies before them to page back to. Otherwise the rows
    // are the rendered screen's, numbered as its pages.
    auto& tail = *snapshot->tail;
    auto ring_lines = static_cast<std::size_t>(std::count(snapshot->text.begin(), snapshot->text.end(), '\n')) + 1;
    out.total_rows = tail.total_rows;
    out.generation = tail.generation;
    if (!snapshot->truncated && ring_lines <= count) {
        out.lines = terminal_tail_lines(snapshot->text, count);
        out.start_row = 0;
    } else {
        out.lines = std::move(tail.lines);
        out.start_row = tail.start_row;
    }
    x.reply(std::move(out));
}

// A page of the rendered terminal. Generation 0 asks for the current one; a
// page of an older generation (before a resize) is stale, and the answer
// names the current generation to ask again with.
void history_page(Exchange& x, const rq::GetSessionHistoryPage& r) {
    auto page = x.context().sessions.history_page(r.session_id, r.before_row, r.max_rows);
    if (!page) return x.reply(m::SessionUnknown{r.session_id});
    bool stale = r.generation != 0 && r.generation != page->generation;
    x.reply(m::SessionHistoryPage{.session_id = r.session_id,
                                  .generation = page->generation,
                                  .start_row = stale ? 0 : page->start_row,
                                  .total_rows = page->total_rows,
                                  .lines = stale ? std::vector<std::string>{} : std::move(page->lines),
                                  .stale = stale});
}

void rename(Exchange& x, const rq::RenameSession& r) {
    changed(x, r.session_id, x.context().sessions.rename(r.session_id, r.name));
}

void tag(Exchange& x, const rq::TagSession& r) {
    auto record = x.context().sessions.tag(r.session_id, r.tags);
    if (!record) return x.fail(record.error().message());
    if (!*record) return x.fail(not_found(r.session_id));
    x.reply(m::SessionTagsUpdated{(*record)->id, (*record)->tags});
    others_updated(x, **record);
}

void set_attention(Exchange& x, const rq::SetSessionAttention& r) {
    changed(x, r.session_id, x.context().sessions.set_attention(r.session_id, r.waiting, r.reason, r.prompt));
}

// The session leaves the list at once; session_killed comes when nothing of
// the program's process tree runs any more.
void kill(Exchange& x, const rq::KillSession& r) {
    auto killed = wire::write_server_message(m::SessionKilled{r.session_id});
    bool known = x.context().sessions.kill(r.session_id, [send = x.sender(), killed] { send(killed); });
    if (!known) {
        // The app counts an unknown session as killed; the command line
        // waits for session_killed or error only and tells the user.
        if (x.is_cli()) return x.fail(not_found(r.session_id));
        return x.reply(m::SessionUnknown{r.session_id});
    }
    x.others_session_removed(r.session_id);
}

void export_session(Exchange& x, const rq::ExportSession& r) {
    auto& sessions = x.context().sessions;
    // An ended session stays exportable while it is retained.
    auto record = sessions.find(r.session_id);
    if (!record) {
        if (auto ended = sessions.ended(r.session_id)) record = ended->record;
    }
    auto snapshot = sessions.history(r.session_id);
    if (!record || !snapshot) return x.fail(not_found(r.session_id));
    x.reply(m::SessionExport{.session_id = r.session_id, .filename = export_file_name(*record), .content = snapshot->text});
}

void save_file(Exchange& x, const rq::SaveSessionFile& r) {
    auto failed = [&](std::string message) {
        x.reply(session_file_error(r.session_id, r.request_id, std::move(message)));
    };
    if (!x.context().sessions.find(r.session_id)) return failed(not_found(r.session_id));
    if (r.data.data.size() > max_attachment_bytes) {
        return failed(fmt::format("the file is larger than {} bytes", max_attachment_bytes));
    }
    std::string_view bytes(reinterpret_cast<const char*>(r.data.data.data()), r.data.data.size());
    auto path = save_attachment(x.context().attachments_root, r.session_id, r.filename, bytes);
    if (!path) return failed(path.error().message());
    x.reply(session_file_saved(r.session_id, r.request_id, path->string()));
}

// The hand-started agent's conversation goes on in a terminal session of
// ours; once that runs, the original ends, so one agent is left on it.
void adopt(Exchange& x, const rq::AdoptSession& r) {
    auto found = agents::adoptable(r.pid, r.working_dir);
    if (!found) return x.fail(found.error().message());
    auto& sessions = x.context().sessions;
    auto record = sessions.create({.argv = {"claude", "--resume", found->conversation},
                                   .working_dir = found->working_dir,
                                   .name = r.name,
                                   .command = "claude",
                                   .adopted_pid = r.pid});
    if (!record) return x.fail(record.error().message());
    if (auto ended = agents::end_adopted(r.pid); !ended) {
        sessions.kill(record->id);
        return x.fail(fmt::format("could not end process {} to take over its conversation: {}", r.pid,
                                  ended.error().message()));
    }
    created(x, std::move(record), false);
}

}  // namespace

std::vector<Route> session_routes() {
    return {
        on<rq::NewSession, new_session>(),
        on<rq::OpenTerminal, open_terminal>(),
        on<rq::ListSessions, list_sessions>(),
        on<rq::Attach, attach>(),
        on<rq::OpenSession, open_session>(),
        on<rq::Detach, detach>(),
        on<rq::CloseSession, close_session>(),
        on<rq::SendInput, send_input>(),
        on<rq::SendPtyInput, send_pty_input>(),
        on<rq::ResizePty, resize>(),
        on<rq::ClaimSession, claim>(),
        on<rq::SubscribeOutput, subscribe>(),
        on<rq::UnsubscribeOutput, unsubscribe>(),
        on<rq::GetSessionHistory, history>(),
        on<rq::GetSessionHistoryPage, history_page>(),
        on<rq::RenameSession, rename>(),
        on<rq::TagSession, tag>(),
        on<rq::SetSessionAttention, set_attention>(),
        on<rq::KillSession, kill>(),
        on<rq::ExportSession, export_session>(),
        on<rq::SaveSessionFile, save_file>(),
        on_worker<rq::AdoptSession, adopt>(),
    };
}

}  // namespace vesk::daemon
