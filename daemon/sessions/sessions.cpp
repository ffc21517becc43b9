#include "daemon/projects/paths.hpp"
#include "daemon/sessions/sessions.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "daemon/sessions/holder.hpp"
#include "daemon/sessions/session_table.hpp"
#include "platform/pty.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"

extern char** environ;

namespace vesk::daemon {
namespace {

const auto& logger() {
    static auto l = log::get("veskd::sessions");
    return l;
}

Status check_length(std::string_view what, std::string_view text, std::size_t limit) {
    if (text.size() > limit) return fail(fmt::format("{} is longer than {} bytes", what, limit));
    return {};
}

Status check_tags(const std::vector<std::string>& tags) {
    if (tags.size() > max_session_tags) return fail(fmt::format("a session takes at most {} tags", max_session_tags));
    for (const auto& t : tags) {
        VESK_TRY_STATUS(check_length("a tag", t, max_session_tag_bytes));
    }
    return {};
}

Status check_request(const NewSession& r) {
    if (r.name) VESK_TRY_STATUS(check_length("the session name", *r.name, max_session_name_bytes));
    VESK_TRY_STATUS(check_tags(r.tags));
    std::size_t command = r.command ? r.command->size() : 0;
    for (const auto& a : r.argv) command += a.size() + 1;
    if (command > max_command_bytes) return fail(fmt::format("the command is longer than {} bytes", max_command_bytes));
    VESK_TRY_STATUS(check_length("the working directory", r.working_dir.native(), max_working_dir_bytes));
    VESK_TRY_STATUS(check_path_text(r.working_dir.native(), "working directory"));
    return {};
}

// Variables that carry a secret of ours: the tokens (node, cluster, update)
// and the user password, under both prefixes, and whatever else of ours
// names a token, secret, password or key.
bool credential_variable(std::string_view name) {
    std::string_view bare;
    if (name.starts_with(env_prefix_first)) bare = name.substr(env_prefix_first.size());
    else if (name.starts_with(env_prefix_second)) bare = name.substr(env_prefix_second.size());
    else return false;
    for (std::string_view word : {"TOKEN", "SECRET", "PASSWORD", "PASSWD", "KEY", "CREDENTIAL"}) {
        if (bare.find(word) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::map<std::string, std::optional<std::string>> program_environment(const Uuid& id) {
    std::map<std::string, std::optional<std::string>> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        auto name = entry.substr(0, entry.find('='));
        if (credential_variable(name)) env[std::string(name)] = std::nullopt;
    }
    for (const char* name : {"VESK_TOKEN", "TORMIL_TOKEN", "VESK_CLUSTER_TOKEN", "TORMIL_CLUSTER_TOKEN",
                             "VESK_UPDATE_TOKEN", "TORMIL_UPDATE_TOKEN", "VESK_USER_SECRET", "TORMIL_USER_SECRET"}) {
        env[name] = std::nullopt;
    }
    env["TERM"] = "xterm-256color";
    env["VESK_SESSION_ID"] = id.to_string();
    env["TORMIL_SESSION_ID"] = id.to_string();
    return env;
}

bool is_credential_variable(std::string_view name) { return credential_variable(name); }

std::vector<std::string> credential_variables() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto name = entry.substr(0, entry.find('='));
        if (credential_variable(name)) out.emplace_back(name);
    }
    return out;
}

std::string default_shell(const std::optional<std::string>& configured) {
    if (configured && !configured->empty()) return *configured;
    if (const char* shell = std::getenv("SHELL"); shell && *shell) return shell;
    return "/bin/sh";
}

SessionManager::Impl::Impl(SessionManagerOptions o, SessionEvents* e) : options(std::move(o)), events(e) {
    if (!options.saved_sessions_dir.empty()) {
        if (auto dir = holder_dir()) holders = *dir;
        else logger()->warn("sessions cannot outlive the daemon: {}", dir.error().report());
    }
    watch_child_signals();
    Screen::start_drawing();
    thread = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "veskd-pty");
        run_to_end([this] { io.run(); },
                   [](std::string_view what) { logger()->error("the sessions' thread caught: {}", what); });
    });
}

SessionManager::Impl::~Impl() {
    stop_all();
    asio::post(io, [this] {
        boost::system::error_code ignored;
        std::vector<std::shared_ptr<Session>> all;
        {
            std::lock_guard lock(table_mutex);
            for (const auto& [order, s] : table) all.push_back(s);
        }
        for (auto& s : all) {
            s->completed = true;
            s->timer.cancel();
            {
                // No handler may write to or resize the descriptor's number
                // once it is closed (it may be reused at once).
                std::lock_guard lock(s->mutex);
                s->master_fd = -1;
            }
            s->stream.close(ignored);
            s->exit_watch.close(ignored);
            // A kept session's holder waits for the next daemon; any other
            // lets go of its terminal.
            if (!s->frozen) let_go(*s);
            if (s->holder) s->holder->close(ignored);
        }
        sweep_timer.cancel();
        if (child_signals) child_signals->close(ignored);
    });
    work.reset();
    thread.join();
}

std::shared_ptr<Session> SessionManager::Impl::lookup(const Uuid& id) const {
    std::lock_guard lock(table_mutex);
    auto it = order_of.find(id);
    if (it == order_of.end()) return nullptr;
    return table.at(it->second);
}

bool SessionManager::Impl::is_open(const ConnectionId& connection) const {
    std::lock_guard lock(table_mutex);
    return open_connections.count(connection) > 0;
}

void SessionManager::Impl::insert(std::shared_ptr<Session> session) {
    if (session->record.pid > 0) {
        std::lock_guard lock(reap_mutex);
        programs.insert(static_cast<int>(session->record.pid));
    }
    std::lock_guard lock(table_mutex);
    auto key = next_order++;
    order_of[session->record.id] = key;
    table.emplace(key, std::move(session));
}

bool SessionManager::Impl::remove(const Uuid& id) {
    std::lock_guard lock(table_mutex);
    auto it = order_of.find(id);
    if (it == order_of.end()) return false;
    table.erase(it->second);
    order_of.erase(it);
    return true;
}

std::shared_ptr<Session> SessionManager::Impl::lookup_driven_ending(const Uuid& id) {
    std::lock_guard lock(table_mutex);
    auto it = driven_ending.find(id);
    if (it == driven_ending.end()) return nullptr;
    auto s = it->second;
    driven_ending.erase(it);
    return s;
}

std::shared_ptr<Session> SessionManager::Impl::lookup_retained(const Uuid& id) const {
    std::lock_guard lock(table_mutex);
    auto now = std::chrono::steady_clock::now();
    for (const auto& r : retained) {
        if (r.session->record.id == id && now - r.ended_at <= options.retained_for) return r.session;
    }
    return nullptr;
}

std::optional<int> SessionManager::Impl::retained_exit_code(const Uuid& id) const {
    std::lock_guard lock(table_mutex);
    for (const auto& r : retained) {
        if (r.session->record.id == id) return r.exit_code;
    }
    return std::nullopt;
}

SessionManager::SessionManager(SessionManagerOptions options, SessionEvents* events)
    : impl_(std::make_unique<Impl>(std::move(options), events)) {}

SessionManager::~SessionManager() = default;

Result<SessionRecord> SessionManager::create(NewSession request) {
    VESK_TRY_STATUS(check_request(request));
    if (request.driver) return create_driven(std::move(request));
    auto argv = request.argv.empty() ? std::vector<std::string>{default_shell(impl_->options.default_pty_shell)}
                                     : request.argv;
    auto size = request.size.value_or(platform::PtySize{});
    if (size.cols == 0 || size.rows == 0) size = platform::PtySize{};
    auto id = request.id.value_or(Uuid::random_v4());
    {
        std::lock_guard lock(impl_->table_mutex);
        if (impl_->stopping) return fail("the daemon is stopping");
        if (request.id && impl_->order_of.contains(id)) return fail(fmt::format("session {} exists", id.to_string()));
    }
    auto env = program_environment(id);
    for (auto& [name, value] : request.env) {
        if (!credential_variable(name)) env[name] = value;
    }
    {
        std::lock_guard lock(impl_->reap_mutex);
        ++impl_->spawning;
    }
    // Until the program is in `programs`, the orphan sweep leaves our
    // children alone.
    auto spawned = [&]() -> Result<std::shared_ptr<Session>> {
        auto pty = platform::Pty::spawn({.argv = argv,
                                         .working_dir = request.working_dir,
                                         .env = std::move(env),
                                         .size = size,
                                         .umask = impl_->options.program_umask});
        if (!pty) return fail(std::move(pty.error()).wrap("starting the session's program"));
        int pid = pty->pid();
        int watch = platform::open_exit_watch(pid);
        int fd = pty->release_master();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto session = std::make_shared<Session>(impl_->io, fd, watch, impl_->options.ring_bytes);
        auto& r = session->record;
        r.id = id;
        r.name = std::move(request.name);
        r.working_dir = request.working_dir;
        r.command = std::move(request.command);
        r.argv = std::move(argv);
        r.created_at = r.last_active = std::chrono::system_clock::now();
        r.tags = std::move(request.tags);
        r.hidden = request.hidden;
        r.project_id = request.project_id;
        r.size = size;
        r.pid = static_cast<std::uint32_t>(pid);
        r.adopted_pid = request.adopted_pid;
        session->screen = std::make_unique<Screen>(size.cols, size.rows);
        session->master_fd = fd;
        if (impl_->options.keep_sessions) impl_->keep(*session);
        impl_->insert(session);
        return session;
    }();
    {
        std::lock_guard lock(impl_->reap_mutex);
        --impl_->spawning;
    }
    if (!spawned) return fail(std::move(spawned.error()));
    auto session = std::move(*spawned);
    SessionRecord out;
    {
        std::lock_guard lock(session->mutex);
        out = session->record;
    }
    logger()->info("session {} started: {} (pid {})", out.id.to_string(), out.argv.front(), out.pid);
    asio::post(impl_->io, [impl = impl_.get(), session] { impl->start(session); });
    return out;
}

Result<SessionRecord> SessionManager::create_driven(NewSession request) {
    {
        std::lock_guard lock(impl_->table_mutex);
        if (impl_->stopping) return fail("the daemon is stopping");
    }
    auto session = std::make_shared<Session>(impl_->io, -1, -1, impl_->options.ring_bytes);
    auto& r = session->record;
    r.id = request.id.value_or(Uuid::random_v4());
    r.name = std::move(request.name);
    r.working_dir = request.working_dir;
    r.command = std::move(request.command);
    r.argv = std::move(request.argv);
    r.created_at = r.last_active = std::chrono::system_clock::now();
    r.tags = std::move(request.tags);
    r.hidden = request.hidden;
    r.project_id = request.project_id;
    r.agent = std::move(request.agent);
    session->driver = std::move(request.driver);
    SessionRecord out = r;
    impl_->insert(std::move(session));
    logger()->info("session {} started, driven by the daemon", out.id.to_string());
    return out;
}

void SessionManager::feed(const Uuid& id, std::string bytes, std::function<void()> then) {
    auto s = impl_->lookup(id);
    if (!s) return;
    asio::post(impl_->io, [impl = impl_.get(), s, bytes = std::move(bytes), then = std::move(then)] {
        if (!s->completed) impl->publish(*s, bytes);
        if (then) then();
    });
}

std::optional<SessionRecord> SessionManager::update_agent(const Uuid& id,
                                                          const std::function<void(AgentSide&)>& change) {
    auto s = impl_->lookup(id);
    if (!s) return std::nullopt;
    std::lock_guard lock(s->mutex);
    if (!s->record.agent) return std::nullopt;
    change(*s->record.agent);
    return s->record;
}

void SessionManager::finish(const Uuid& id, std::optional<int> exit_code) {
    auto s = impl_->lookup(id);
    if (!s) s = impl_->lookup_driven_ending(id);
    if (!s) return;
    asio::post(impl_->io, [impl = impl_.get(), s, exit_code] {
        s->exit_code = exit_code;
        impl->complete(s);
    });
}

std::vector<SessionRecord> SessionManager::list() const {
    std::vector<SessionRecord> out;
    each_record([&](const SessionRecord& r) { out.push_back(r); });
    return out;
}

void SessionManager::each_record(const std::function<void(const SessionRecord&)>& see) const {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(impl_->table_mutex);
        all.reserve(impl_->table.size());
        for (const auto& [order, s] : impl_->table) all.push_back(s);
    }
    for (const auto& s : all) {
        std::lock_guard lock(s->mutex);
        see(s->record);
    }
}

std::optional<SessionRecord> SessionManager::find(const Uuid& id) const {
    auto s = impl_->lookup(id);
    if (!s) return std::nullopt;
    std::lock_guard lock(s->mutex);
    return s->record;
}

namespace {

template <typename F>
std::optional<SessionRecord> update(const std::shared_ptr<Session>& s, F&& change) {
    if (!s) return std::nullopt;
    std::lock_guard lock(s->mutex);
    change(*s);
    return s->record;
}

}  // namespace

std::optional<SessionRecord> SessionManager::attach(const Uuid& id, const ConnectionId& connection) {
    return update(impl_->lookup(id), [&](Session& s) {
        s.attached.insert(connection);
        s.record.attached_clients = static_cast<std::uint32_t>(s.attached.size());
    });
}

std::optional<SessionRecord> SessionManager::detach(const Uuid& id, const ConnectionId& connection) {
    return update(impl_->lookup(id), [&](Session& s) {
        s.attached.erase(connection);
        s.record.attached_clients = static_cast<std::uint32_t>(s.attached.size());
    });
}

Status SessionManager::write_input(const Uuid& id, std::string_view data) {
    auto s = impl_->lookup(id);
    if (!s) return fail("unknown session");
    if (s->driver) {
        {
            std::lock_guard lock(s->mutex);
            s->record.last_active = std::chrono::system_clock::now();
        }
        return s->driver->input(data);
    }
    {
        std::lock_guard lock(s->mutex);
        if (s->ended || s->master_fd < 0) return fail("the session's program has ended");
        if (s->pending_input.size() + data.size() > impl_->options.max_pending_input_bytes) {
            return fail("the session's program is not reading its input");
        }
        s->record.last_active = std::chrono::system_clock::now();
        if (!s->writing) {
            // Nothing written earlier still waits: the keys go in at once,
            // without a turn through the manager's thread (the echo's
            // latency). The terminal is non-blocking; what it does not take
            // now follows through the manager.
            ssize_t put;
            do {
                put = ::write(s->master_fd, data.data(), data.size());
            } while (put < 0 && errno == EINTR);
            if (put == static_cast<ssize_t>(data.size())) return {};
            if (put > 0) data.remove_prefix(static_cast<std::size_t>(put));
        }
        s->pending_input.append(data);
        if (s->writing) return {};
        s->writing = true;
    }
    asio::post(impl_->io, [impl = impl_.get(), s] { impl->flush_input(s); });
    return {};
}

ResizeOutcome SessionManager::resize(const Uuid& id, const ConnectionId& connection, platform::PtySize size) {
    auto s = impl_->lookup(id);
    if (!s) return {.status = ResizeStatus::not_found, .size = size};
    std::optional<ConnectionId> holder;
    {
        std::lock_guard lock(s->mutex);
        holder = s->record.claim_id;
    }
    // Only the holder of a binding claim sizes the terminal.
    bool owner_elsewhere = holder && *holder != connection && impl_->is_open(*holder);
    std::lock_guard lock(s->mutex);
    ResizeOutcome out{.size = s->record.size};
    if (owner_elsewhere) {
        out.status = ResizeStatus::not_owner;
    } else if (size.cols == 0 || size.rows == 0) {
        out.status = ResizeStatus::failed;
        out.message = "a terminal needs at least one column and one row";
    } else if (s->master_fd < 0) {
        out.status = ResizeStatus::failed;
        out.message = "the session's program has ended";
    } else if (size == s->record.size) {
        out.status = ResizeStatus::unchanged;
    } else if (auto done = platform::resize_terminal(s->master_fd, size); !done) {
        out.status = ResizeStatus::failed;
        out.message = done.error().message();
    } else {
        s->record.size = size;
        if (s->screen) s->screen->resize(size.cols, size.rows);
        out.status = ResizeStatus::applied;
        out.size = size;
        out.boundary_seq = s->ring.last_seq();
    }
    return out;
}

Result<std::optional<ClaimOutcome>> SessionManager::claim(const Uuid& id, const ClaimRequest& request) {
    if (request.client_name) VESK_TRY_STATUS(check_length("the client name", *request.client_name, max_client_name_bytes));
    auto s = impl_->lookup(id);
    if (!s) return std::optional<ClaimOutcome>();
    std::optional<ConnectionId> holder;
    {
        std::lock_guard lock(s->mutex);
        holder = s->record.claim_id;
    }
    const auto& reclaim = request.reclaim_connection_ids;
    bool free = !holder || *holder == request.connection ||
                std::find(reclaim.begin(), reclaim.end(), *holder) != reclaim.end() || !impl_->is_open(*holder);
    std::lock_guard lock(s->mutex);
    if (free || request.force) {
        s->record.claim_id = request.connection;
        s->record.claimed_by = request.client_name;
        return ClaimOutcome{.granted = true, .claimed_by = s->record.claimed_by, .claim_id = s->record.claim_id};
    }
    return ClaimOutcome{.granted = false, .claimed_by = s->record.claimed_by, .claim_id = s->record.claim_id};
}

SessionChange SessionManager::rename(const Uuid& id, std::string name) {
    VESK_TRY_STATUS(check_length("the session name", name, max_session_name_bytes));
    return update(impl_->lookup(id), [&](Session& s) { s.record.name = std::move(name); });
}

SessionChange SessionManager::tag(const Uuid& id, std::vector<std::string> tags) {
    VESK_TRY_STATUS(check_tags(tags));
    return update(impl_->lookup(id), [&](Session& s) { s.record.tags = std::move(tags); });
}

SessionChange SessionManager::set_attention(const Uuid& id, bool waiting, std::optional<std::string> reason,
                                            std::optional<std::string> prompt) {
    if (waiting && reason) VESK_TRY_STATUS(check_length("the attention reason", *reason, max_attention_reason_bytes));
    if (waiting && prompt) VESK_TRY_STATUS(check_length("the attention prompt", *prompt, max_attention_prompt_bytes));
    return update(impl_->lookup(id), [&](Session& s) {
        s.record.awaiting_input = waiting;
        s.record.attention_reason = waiting ? std::move(reason) : std::nullopt;
        s.record.attention_prompt = waiting ? std::move(prompt) : std::nullopt;
    });
}

bool SessionManager::kill(const Uuid& id, std::function<void()> gone) {
    auto s = impl_->lookup(id);
    if (!s || !impl_->remove(id)) return false;
    logger()->info("session {} killed", id.to_string());
    if (s->driver) {
        // Its driver ends the run and finishes the session, which then
        // completes although it has left the table.
        {
            std::lock_guard lock(impl_->table_mutex);
            impl_->driven_ending[id] = s;
        }
        s->driver->stop();
    }
    asio::post(impl_->io, [impl = impl_.get(), s, gone = std::move(gone)]() mutable {
        impl->stop_tree(std::move(s), std::move(gone));
    });
    return true;
}

std::optional<EndedSession> SessionManager::ended(const Uuid& id) const {
    auto s = impl_->lookup_retained(id);
    if (!s) return std::nullopt;
    EndedSession out{.exit_code = impl_->retained_exit_code(id)};
    std::lock_guard lock(s->mutex);
    out.record = s->record;
    return out;
}

void SessionManager::stop() { impl_->stop_all(); }

void SessionManager::restore() {
    if (!impl_->holders.empty()) impl_->restore_all();
}

std::optional<SubscribeOutcome> SessionManager::subscribe(const Uuid& id, std::shared_ptr<OutputSubscriber> subscriber,
                                                          std::optional<std::uint64_t> from_seq) {
    auto s = impl_->lookup(id);
    if (!s) s = impl_->lookup_retained(id);
    if (!s) return std::nullopt;
    std::lock_guard lock(s->mutex);
    SubscribeOutcome out{.status = SubscribeStatus::live, .last_seq = s->ring.last_seq(), .ended = s->ended};
    if (s->ended) out.exit_code = s->exit_code;
    Follower follower{.subscriber = subscriber, .sent = s->ring.last_seq()};
    if (from_seq) {
        if (*from_seq > s->ring.last_seq() || *from_seq + 1 < s->ring.first_seq()) {
            out.status = SubscribeStatus::resync_required;
        } else {
            // The replay goes out from the ring at the client's pace.
            out.status = SubscribeStatus::replayed;
            follower.sent = *from_seq;
            // Too much to replay for this client: it starts over from history.
            if (!impl_->serve_locked(*s, follower, s->ended)) out.status = SubscribeStatus::resync_required;
            if (out.status == SubscribeStatus::resync_required) return out;
        }
    }
    std::erase_if(s->subscribers, [&](const Follower& f) { return f.subscriber == subscriber; });
    if (!s->ended) s->subscribers.push_back(std::move(follower));
    return out;
}

void SessionManager::unsubscribe(const Uuid& id, const OutputSubscriber* subscriber) {
    auto s = impl_->lookup(id);
    if (!s) return;
    {
        std::lock_guard lock(s->mutex);
        std::erase_if(s->subscribers, [&](const Follower& f) { return f.subscriber.get() == subscriber; });
    }
    impl_->followers_left(std::move(s));
}

std::optional<HistorySnapshot> SessionManager::history(const Uuid& id, std::uint64_t tail_rows) const {
    auto s = impl_->lookup(id);
    if (!s) s = impl_->lookup_retained(id);
    if (!s) return std::nullopt;
    std::lock_guard lock(s->mutex);
    HistorySnapshot out{
        .text = s->ring.text(), .last_seq = s->ring.last_seq(), .truncated = s->ring.first_seq() > 1};
    // Frames reach the screen under this lock, so its rows end at `last_seq` too.
    if (s->screen && tail_rows > 0) out.tail = s->screen->page(~std::uint64_t{0}, tail_rows);
    return out;
}

std::optional<ScreenPage> SessionManager::history_page(const Uuid& id, std::uint64_t before_row,
                                                      std::uint64_t max_rows) const {
    auto s = impl_->lookup(id);
    if (!s) s = impl_->lookup_retained(id);
    if (!s) return std::nullopt;
    std::lock_guard lock(s->mutex);
    if (!s->screen) return ScreenPage{};
    return s->screen->page(before_row, max_rows);
}

void SessionManager::connection_opened(const ConnectionId& connection) {
    std::lock_guard lock(impl_->table_mutex);
    impl_->open_connections.insert(connection);
}

void SessionManager::connection_closed(const ConnectionId& connection, const OutputSubscriber* subscriber) {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(impl_->table_mutex);
        impl_->open_connections.erase(connection);
        for (const auto& [order, s] : impl_->table) all.push_back(s);
    }
    for (auto& s : all) {
        std::size_t followed;
        {
            std::lock_guard lock(s->mutex);
            s->attached.erase(connection);
            s->record.attached_clients = static_cast<std::uint32_t>(s->attached.size());
            followed = std::erase_if(s->subscribers,
                                     [&](const Follower& f) { return f.subscriber.get() == subscriber; });
        }
        if (followed > 0) impl_->followers_left(std::move(s));
    }
}

}  // namespace vesk::daemon
