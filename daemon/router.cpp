#include "daemon/router.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "daemon/auth.hpp"
#include "daemon/baseline.hpp"
#include "daemon/files.hpp"
#include "daemon/session_info.hpp"
#include "util/log.hpp"
#include "util/version.hpp"
#include "wire/client_message.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

// History lines sent when a client names no bound.
constexpr std::size_t default_history_lines = 1000;

const auto& logger() {
    static auto l = log::get("veskd::router");
    return l;
}

std::string text_of(const wire::ServerMessage& message) { return wire::write_server_message(message); }

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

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
    if (config.default_working_dir && !config.default_working_dir->empty()) return *config.default_working_dir;
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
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

}  // namespace

// One connection's side of the protocol. Calls come one at a time from the
// connection; `following_` is also read from the session thread.
class RequestHandler : public ConnectionHandler, public std::enable_shared_from_this<RequestHandler> {
public:
    RequestHandler(std::shared_ptr<Connection> connection, Router& router, DaemonContext& context)
        : connection_(connection), id_(connection->id()), router_(router), context_(context) {
        std::weak_ptr<Connection> weak = connection;
        subscriber_ = std::make_shared<ConnectionSubscriber>(weak, [weak](const Uuid& session, std::uint64_t last_seq) {
            // The client could not take its output: it is told, and fetches
            // history before subscribing again.
            auto c = weak.lock();
            if (!c) return;
            wire::ClientNotice notice{.level = wire::ClientNoticeLevel::Warning,
                                      .code = wire::ClientNoticeCode::OutputLagged,
                                      .message = "output fell behind; resynchronising",
                                      .detail = std::nullopt,
                                      .session_id = session};
            c->send_text(text_of(m::ClientNotice{notice}));
            c->send_text(text_of(m::ResyncRequired{session, last_seq}));
        });
        info_.connection_id = id_;
        info_.peer = connection->peer_address();
        info_.connected_at = now_ms();
    }

    const ConnectionId& id() const { return id_; }
    wire::ConnectedClientInfo info() const {
        std::lock_guard lock(mutex_);
        return info_;
    }
    bool follows(const Uuid& session) const {
        std::lock_guard lock(mutex_);
        return following_.count(session) > 0;
    }
    // Asked for the session list or followed a session: such a client keeps
    // a session cache and takes single updates. Others (one-shot requests)
    // tolerate only whole lists among unasked-for messages.
    bool watches_sessions() const {
        std::lock_guard lock(mutex_);
        return watching_ || !following_.empty();
    }
    void send(const std::string& text) {
        if (auto c = connection_.lock()) c->send_text(text);
    }

    void on_text(std::string text) override {
        if (!authenticated_) return first_message(std::move(text));
        auto parsed = wire::parse_client_message(text);
        if (!parsed) return fail(fmt::format("invalid request: {}", parsed.error().text));
        handle(*parsed);
    }

    void on_oversized(const std::string& type, std::size_t limit_bytes) override {
        if (type.empty()) {
            return fail(fmt::format("message dropped: it is larger than {} bytes and does not begin with its type",
                                    limit_bytes));
        }
        fail(fmt::format("request `{}` dropped: it is larger than {} bytes", type, limit_bytes));
    }

    std::string overflow_notice() const override {
        wire::ClientNotice notice{.level = wire::ClientNoticeLevel::Warning,
                                  .code = wire::ClientNoticeCode::OutputLagged,
                                  .message = "too much output is waiting for this client; disconnecting",
                                  .detail = std::nullopt,
                                  .session_id = std::nullopt};
        return text_of(m::ClientNotice{notice});
    }

    void on_closed() override {
        router_.leave(id_);
        context_.sessions.connection_closed(id_, subscriber_.get());
    }

private:
    void reply(const wire::ServerMessage& message) { send(text_of(message)); }
    void fail(std::string message) { reply(m::Error{std::move(message)}); }
    void others_updated(const SessionRecord& r) {
        router_.broadcast(text_of(m::SessionUpdated{session_info(r, context_)}), id_, watchers);
    }
    static bool watchers(const RequestHandler& h) { return h.watches_sessions(); }
    bool is_cli() const {
        std::lock_guard lock(mutex_);
        return info_.kind && std::holds_alternative<wire::client_kind::Cli>(*info_.kind);
    }
    void watch() {
        std::lock_guard lock(mutex_);
        watching_ = true;
    }
    void follow(const Uuid& session, bool on) {
        std::lock_guard lock(mutex_);
        if (on) following_.insert(session);
        else following_.erase(session);
    }

    // Attempts from an address that failed before wait their turn first.
    void first_message(std::string text) {
        auto c = connection_.lock();
        if (!c) return;
        auto wait = router_.auth_throttle().admit(address_of_peer(c->peer_address()), std::chrono::steady_clock::now());
        if (wait <= std::chrono::steady_clock::duration::zero()) return check_auth(text);
        c->defer(std::chrono::ceil<std::chrono::milliseconds>(wait),
                 [self = shared_from_this(), text = std::move(text)] { self->check_auth(text); });
    }

    void check_auth(const std::string& text) {
        auto c = connection_.lock();
        if (!c) return;
        auto parsed = wire::parse_client_message(text);
        m::AuthResult result{.success = false,
                             .daemon_version = std::string(version),
                             .platform = std::string(wire_platform),
                             .node_name = context_.node_name};
        const rq::Auth* auth = parsed ? parsed->get<rq::Auth>() : nullptr;
        auto match = auth ? match_token(context_.config, auth->token) : TokenMatch::none;
        if (!parsed && parsed.error().kind == wire::RequestKind::Auth) {
            result.message = fmt::format("invalid auth: {}", parsed.error().text);
        } else if (!auth) {
            result.message = "authentication required: the first message must be auth";
        } else if (match == TokenMatch::none) {
            result.message = "invalid token";
        }
        auto address = address_of_peer(c->peer_address());
        if (match == TokenMatch::none) {
            if (auto quiet = router_.auth_throttle().failed(address, std::chrono::steady_clock::now())) {
                logger()->warn("authentication failed from {}: {}{}", address, *result.message,
                               *quiet ? fmt::format(" ({} more failures since the last line)", *quiet) : "");
            }
            c->send_text(text_of(result));
            c->close();
            return;
        }
        router_.auth_throttle().succeeded(address);
        authenticated_ = true;
        c->mark_authenticated();
        {
            std::lock_guard lock(mutex_);
            info_.kind = auth->client_kind;
            info_.name = auth->client_name;
        }
        context_.sessions.connection_opened(id_);
        router_.enrol(id_, weak_from_this());
        result.success = true;
        result.connection_id = id_;
        if (const auto& cluster = context_.config.cluster; cluster && !cluster->cluster_token.empty()) {
            result.cluster_token = cluster->cluster_token;
        }
        c->send_text(text_of(result));
        logger()->info("connection {} from {} authenticated", id_, c->peer_address());
    }

    void handle(const wire::ClientMessage& message);
    void new_session(const rq::NewSession& r);
    void open_terminal(const rq::OpenTerminal& r);
    void created(Result<SessionRecord> record, bool terminal);
    void attach(const Uuid& id);
    void detach(const Uuid& id);
    void write(const Uuid& id, std::string data);
    void resize(const rq::ResizePty& r);
    void claim(const rq::ClaimSession& r);
    void subscribe(const rq::SubscribeOutput& r);
    void history(const rq::GetSessionHistory& r);
    void export_session(const Uuid& id);
    void save_file(const rq::SaveSessionFile& r);
    void kill(const Uuid& id);
    void changed(const Uuid& id, const std::optional<SessionRecord>& record);

    std::weak_ptr<Connection> connection_;
    const ConnectionId id_;
    Router& router_;
    DaemonContext& context_;
    std::shared_ptr<ConnectionSubscriber> subscriber_;
    bool authenticated_ = false;

    mutable std::mutex mutex_;
    std::set<Uuid> following_;  // attached or subscribed: told of completion
    bool watching_ = false;     // asked for the session list
    wire::ConnectedClientInfo info_;
};

void RequestHandler::handle(const wire::ClientMessage& message) {
    using K = wire::RequestKind;
    switch (message.kind()) {
        case K::Auth: return fail("already authenticated");
        case K::NewSession: return new_session(*message.get<rq::NewSession>());
        case K::OpenTerminal: return open_terminal(*message.get<rq::OpenTerminal>());
        case K::ListSessions:
            watch();
            return reply(m::SessionList{session_infos(context_)});
        case K::Attach: return attach(message.get<rq::Attach>()->session_id);
        case K::OpenSession: return attach(message.get<rq::OpenSession>()->session_id);
        case K::Detach: return detach(message.get<rq::Detach>()->session_id);
        case K::CloseSession: return detach(message.get<rq::CloseSession>()->session_id);
        case K::SendInput: {
            const auto& r = *message.get<rq::SendInput>();
            // A prompt is a line: it is entered as typed, then Enter. The
            // sender follows the session's output from here on.
            std::string data = r.input;
            if (data.empty() || (data.back() != '\n' && data.back() != '\r')) data += '\r';
            if (!context_.sessions.find(r.session_id)) return fail("session not found");
            context_.sessions.subscribe(r.session_id, subscriber_, std::nullopt);
            follow(r.session_id, true);
            return write(r.session_id, std::move(data));
        }
        case K::SendPtyInput: {
            const auto& r = *message.get<rq::SendPtyInput>();
            return write(r.session_id, r.data);
        }
        case K::ResizePty: return resize(*message.get<rq::ResizePty>());
        case K::ClaimSession: return claim(*message.get<rq::ClaimSession>());
        case K::SubscribeOutput: return subscribe(*message.get<rq::SubscribeOutput>());
        case K::UnsubscribeOutput: {
            const auto& id = message.get<rq::UnsubscribeOutput>()->session_id;
            context_.sessions.unsubscribe(id, subscriber_.get());
            return follow(id, false);
        }
        case K::GetSessionHistory: return history(*message.get<rq::GetSessionHistory>());
        case K::GetSessionHistoryPage: {
            // No rendered scrollback is kept: every page asked for is gone,
            // and the client takes the tail again.
            const auto& r = *message.get<rq::GetSessionHistoryPage>();
            if (!context_.sessions.find(r.session_id)) return reply(m::SessionUnknown{r.session_id});
            return reply(m::SessionHistoryPage{
                .session_id = r.session_id, .generation = r.generation, .start_row = 0, .total_rows = 0, .stale = true});
        }
        case K::RenameSession: {
            const auto& r = *message.get<rq::RenameSession>();
            return changed(r.session_id, context_.sessions.rename(r.session_id, r.name));
        }
        case K::TagSession: {
            const auto& r = *message.get<rq::TagSession>();
            auto record = context_.sessions.tag(r.session_id, r.tags);
            if (!record) return fail("session not found");
            reply(m::SessionTagsUpdated{record->id, record->tags});
            return others_updated(*record);
        }
        case K::SetSessionAttention: {
            const auto& r = *message.get<rq::SetSessionAttention>();
            return changed(r.session_id, context_.sessions.set_attention(r.session_id, r.waiting, r.reason, r.prompt));
        }
        case K::KillSession: return kill(message.get<rq::KillSession>()->session_id);
        case K::ExportSession: return export_session(message.get<rq::ExportSession>()->session_id);
        case K::SaveSessionFile: return save_file(*message.get<rq::SaveSessionFile>());
        case K::AdoptSession:
            return fail("adopting a running process is not supported by this daemon yet");
        case K::Keepalive: return reply(m::KeepaliveAck{});
        case K::Unknown: return fail("unknown request type");
        default: break;
    }
    BaselineContext baseline{.daemon = context_, .clients = [this] {
                                 std::vector<wire::ConnectedClientInfo> out;
                                 for (const auto& h : router_.handlers()) out.push_back(h->info());
                                 return out;
                             }};
    if (auto answer = baseline_reply(message, baseline)) return reply(*answer);
    fail(fmt::format("unsupported request `{}`", wire::wire_name(message.kind())));
}

void RequestHandler::new_session(const rq::NewSession& r) {
    if (r.mode == wire::SessionMode::Sdk) {
        return fail("agent sessions (mode sdk) are not supported by this daemon yet");
    }
    if (r.mode == wire::SessionMode::Adopted) {
        return fail("adopting a running process is not supported by this daemon yet");
    }
    if (r.node_id && r.node_id != node_uuid(context_)) {
        return fail(fmt::format("node {} is not this node, and this daemon has no cluster yet", r.node_id->to_string()));
    }
    if (r.run_as_user && !r.run_as_user->empty() && *r.run_as_user != current_user()) {
        return fail(fmt::format("sessions run as the daemon's own user here, not as {}", *r.run_as_user));
    }
    NewSession request{.argv = program_of(r.command, r.arguments),
                       .working_dir = working_dir_of(r.working_dir, context_.config),
                       .name = r.name,
                       .command = r.command,
                       .tags = r.tags,
                       .hidden = r.hidden};
    if (r.cols && r.rows) request.size = platform::PtySize{*r.cols, *r.rows};
    created(context_.sessions.create(std::move(request)), false);
}

void RequestHandler::open_terminal(const rq::OpenTerminal& r) {
    auto argv = program_of(r.command, r.args ? r.args : std::optional<std::vector<std::string>>(std::vector<std::string>{}));
    NewSession request{.argv = std::move(argv),
                       .working_dir = working_dir_of(r.working_dir, context_.config),
                       .name = r.name,
                       .command = r.command.empty() ? std::nullopt : std::optional<std::string>(r.command)};
    created(context_.sessions.create(std::move(request)), true);
}

void RequestHandler::created(Result<SessionRecord> record, bool terminal) {
    if (!record) return fail(record.error().report());
    auto info = session_info(*record, context_);
    if (terminal) reply(m::TerminalOpened{info});
    else reply(m::SessionCreated{info});
    router_.broadcast_session_list(id_);
}

void RequestHandler::attach(const Uuid& id) {
    auto record = context_.sessions.attach(id, id_);
    if (!record) return fail("session not found");
    // An attached client receives the session's output from now on.
    follow(id, true);
    reply(m::Attached{id});
    context_.sessions.subscribe(id, subscriber_, std::nullopt);
    others_updated(*record);
}

void RequestHandler::detach(const Uuid& id) {
    auto record = context_.sessions.detach(id, id_);
    if (!record) return fail("session not found");
    context_.sessions.unsubscribe(id, subscriber_.get());
    follow(id, false);
    reply(m::Detached{id});
    others_updated(*record);
}

void RequestHandler::write(const Uuid& id, std::string data) {
    if (auto ok = context_.sessions.write_input(id, data); !ok) {
        if (!context_.sessions.find(id)) return fail("session not found");
        fail(ok.error().message());
    }
}

void RequestHandler::resize(const rq::ResizePty& r) {
    // Ownership is that of this connection; a connection id in the request
    // (anyone can read a claim id from the session list) is not trusted.
    auto outcome = context_.sessions.resize(r.session_id, id_, {r.cols, r.rows});
    reply(m::PtyResizeResult{.session_id = r.session_id,
                             .request_id = r.request_id,
                             .status = wire_status(outcome.status),
                             .cols = outcome.size.cols,
                             .rows = outcome.size.rows,
                             .message = outcome.message});
    if (outcome.status != ResizeStatus::applied) return;
    // Output after the frame the resize followed is laid out at the new size.
    auto boundary = text_of(m::PtyResizeBoundary{.session_id = r.session_id,
                                                 .seq = outcome.boundary_seq.value_or(0) + 1,
                                                 .cols = outcome.size.cols,
                                                 .rows = outcome.size.rows,
                                                 .request_id = r.request_id});
    // The boundary belongs to the output stream: those following it get it.
    send(boundary);
    router_.broadcast(boundary, id_, [&](const RequestHandler& h) { return h.follows(r.session_id); });
    if (auto record = context_.sessions.find(r.session_id)) {
        send(text_of(m::SessionUpdated{session_info(*record, context_)}));
        others_updated(*record);
    }
}

void RequestHandler::claim(const rq::ClaimSession& r) {
    // A client speaks for its own connection; a connection id of another
    // connection is not taken on trust.
    auto outcome = context_.sessions.claim(
        r.session_id,
        {.connection = id_, .client_name = r.client_name, .reclaim_connection_ids = r.reclaim_connection_ids, .force = r.force});
    if (!outcome) return reply(m::SessionUnknown{r.session_id});
    reply(m::SessionClaimed{r.session_id, outcome->claimed_by, outcome->claim_id});
    if (!outcome->granted) return;
    if (auto record = context_.sessions.find(r.session_id)) others_updated(*record);
}

void RequestHandler::subscribe(const rq::SubscribeOutput& r) {
    auto outcome = context_.sessions.subscribe(r.session_id, subscriber_, r.from_seq);
    if (!outcome) return reply(m::SessionUnknown{r.session_id});
    follow(r.session_id, true);
    if (outcome->status == SubscribeStatus::resync_required) {
        reply(m::ResyncRequired{r.session_id, outcome->last_seq});
    }
}

void RequestHandler::history(const rq::GetSessionHistory& r) {
    auto snapshot = context_.sessions.history(r.session_id);
    if (!snapshot) return reply(m::SessionUnknown{r.session_id});
    std::size_t count = default_history_lines;
    if (r.tail_rows) count = *r.tail_rows;
    else if (r.limit) count = static_cast<std::size_t>(std::min<std::uint64_t>(*r.limit, SIZE_MAX));
    reply(m::SessionHistory{.session_id = r.session_id,
                            .last_seq = snapshot->last_seq,
                            .lines = last_lines(snapshot->text, count),
                            .more = false});
}

void RequestHandler::export_session(const Uuid& id) {
    auto record = context_.sessions.find(id);
    auto snapshot = context_.sessions.history(id);
    if (!record || !snapshot) return fail("session not found");
    reply(m::SessionExport{.session_id = id, .filename = export_file_name(*record), .content = snapshot->text});
}

void RequestHandler::save_file(const rq::SaveSessionFile& r) {
    auto failed = [&](std::string message) {
        reply(session_file_error(r.session_id, r.request_id, std::move(message)));
    };
    if (!context_.sessions.find(r.session_id)) return failed("session not found");
    if (r.data.data.size() > max_attachment_bytes) {
        return failed(fmt::format("the file is larger than {} bytes", max_attachment_bytes));
    }
    std::string_view bytes(reinterpret_cast<const char*>(r.data.data.data()), r.data.data.size());
    auto path = save_attachment(context_.attachments_root, r.session_id, r.filename, bytes);
    if (!path) return failed(path.error().message());
    reply(session_file_saved(r.session_id, r.request_id, path->string()));
}

void RequestHandler::kill(const Uuid& id) {
    if (!context_.sessions.kill(id)) {
        // The app counts an unknown session as killed; the command line
        // waits for session_killed or error only and tells the user.
        if (is_cli()) return fail("session not found");
        return reply(m::SessionUnknown{id});
    }
    reply(m::SessionKilled{id});
    router_.broadcast_session_list(id_);
}

void RequestHandler::changed(const Uuid& id, const std::optional<SessionRecord>& record) {
    if (!record) return reply(m::SessionUnknown{id});
    reply(m::SessionUpdated{session_info(*record, context_)});
    others_updated(*record);
}

HandlerFactory Router::handler_factory(DaemonContext& context) {
    context_ = &context;
    return [this, &context](std::shared_ptr<Connection> connection) -> std::shared_ptr<ConnectionHandler> {
        return std::make_shared<RequestHandler>(std::move(connection), *this, context);
    };
}

void Router::enrol(const ConnectionId& id, std::weak_ptr<RequestHandler> handler) {
    std::lock_guard lock(mutex_);
    handlers_[id] = std::move(handler);
}

void Router::leave(const ConnectionId& id) {
    std::lock_guard lock(mutex_);
    handlers_.erase(id);
}

std::vector<std::shared_ptr<RequestHandler>> Router::handlers() const {
    std::vector<std::shared_ptr<RequestHandler>> out;
    std::lock_guard lock(mutex_);
    for (const auto& [id, weak] : handlers_) {
        if (auto h = weak.lock()) out.push_back(std::move(h));
    }
    return out;
}

void Router::broadcast(const std::string& text, const std::optional<ConnectionId>& except,
                       const std::function<bool(const RequestHandler&)>& to) {
    for (const auto& h : handlers()) {
        if (except && h->id() == *except) continue;
        if (to && !to(*h)) continue;
        h->send(text);
    }
}

void Router::broadcast_session_list(const std::optional<ConnectionId>& except) {
    if (!context_) return;
    broadcast(text_of(m::SessionList{session_infos(*context_)}), except);
}

void Router::session_completed(const SessionRecord& last, std::optional<int> exit_code) {
    // Those following the session hear that it ended; everyone else gets the
    // new session list (a command-line stream stops on any completion).
    auto completed = text_of(m::SessionCompleted{last.id, exit_code});
    std::optional<std::string> list;
    for (const auto& h : handlers()) {
        if (h->follows(last.id)) {
            h->send(completed);
        } else if (context_) {
            if (!list) list = text_of(m::SessionList{session_infos(*context_)});
            h->send(*list);
        }
    }
}

std::unique_ptr<MessageLayer> make_message_layer() { return std::make_unique<Router>(); }

}  // namespace vesk::daemon
