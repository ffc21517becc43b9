#include "daemon/sessions.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "daemon/utf8.hpp"
#include "util/log.hpp"

namespace vesk::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// After the terminal closes the program is about to exit; look for its exit
// status this often until it has.
constexpr auto reap_poll_interval = 10ms;

const auto& logger() {
    static auto l = log::get("veskd::sessions");
    return l;
}

}  // namespace

std::string default_shell(const std::optional<std::string>& configured) {
    if (configured && !configured->empty()) return *configured;
    if (const char* shell = std::getenv("SHELL"); shell && *shell) return shell;
    return "/bin/sh";
}

struct Session {
    Session(asio::io_context& io, int fd, std::size_t ring_bytes) : stream(io, fd), reap_timer(io), ring(ring_bytes) {}

    // Touched on the manager's thread only.
    asio::posix::stream_descriptor stream;
    asio::steady_timer reap_timer;
    Utf8Carry carry;
    std::string writing_now;

    // Everything below is guarded by `mutex`.
    mutable std::mutex mutex;
    SessionRecord record;
    std::set<ConnectionId> attached;
    OutputRing ring;
    std::unique_ptr<Screen> screen;  // the rendered terminal, for history pages
    std::vector<std::shared_ptr<OutputSubscriber>> subscribers;
    int master_fd = -1;  // -1 once closed
    bool ended = false;  // killed, or the program is gone
    std::string pending_input;
    bool writing = false;
};

struct SessionManager::Impl {
    SessionManagerOptions options;
    SessionEvents* events;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    std::string read_buffer;  // the manager's thread only

    mutable std::mutex table_mutex;
    std::vector<std::shared_ptr<Session>> table;  // creation order
    std::set<ConnectionId> open_connections;
    bool stopping = false;

    Impl(SessionManagerOptions o, SessionEvents* e) : options(std::move(o)), events(e) {
        read_buffer.resize(options.read_chunk_bytes);
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        std::vector<std::shared_ptr<Session>> all;
        {
            std::lock_guard lock(table_mutex);
            stopping = true;
            all = table;
        }
        for (auto& s : all) end_program(*s, SIGHUP);
        asio::post(io, [all] {
            for (auto& s : all) {
                boost::system::error_code ignored;
                s->reap_timer.cancel();
                s->stream.close(ignored);
            }
        });
        work.reset();
        thread.join();
    }

    std::shared_ptr<Session> lookup(const Uuid& id) const {
        std::lock_guard lock(table_mutex);
        for (const auto& s : table) {
            if (s->record.id == id) return s;
        }
        return nullptr;
    }

    bool is_open(const ConnectionId& connection) const {
        std::lock_guard lock(table_mutex);
        return open_connections.count(connection) > 0;
    }

    void remove(const Session& session) {
        std::lock_guard lock(table_mutex);
        std::erase_if(table, [&](const auto& s) { return s.get() == &session; });
    }

    // Caller holds no session lock.
    void end_program(Session& s, int signal_number) {
        std::lock_guard lock(s.mutex);
        s.ended = true;
        s.subscribers.clear();
        if (s.record.pid > 0) {
            if (::kill(-static_cast<pid_t>(s.record.pid), signal_number) != 0) {
                ::kill(static_cast<pid_t>(s.record.pid), signal_number);
            }
        }
    }

    // Waits for readability rather than reading into a buffer of each
    // session's own: idle sessions then hold no read buffer, and the one
    // thread reads into `read_buffer`.
    void start_reading(std::shared_ptr<Session> s) {
        auto* raw = s.get();
        raw->stream.async_wait(asio::posix::descriptor_base::wait_read,
                               [this, s = std::move(s)](boost::system::error_code ec) mutable {
                                   if (ec) return output_ended(std::move(s));
                                   bool open = read_ready(*s);
                                   if (open) start_reading(std::move(s));
                                   else output_ended(std::move(s));
                               });
    }

    // Takes what the terminal holds (up to the buffer) so that a busy stream
    // makes few, large frames. False once the terminal has closed.
    bool read_ready(Session& s) {
        int fd = s.stream.native_handle();
        std::size_t have = 0;
        bool open = true;
        while (have < read_buffer.size()) {
            ssize_t got = ::read(fd, read_buffer.data() + have, read_buffer.size() - have);
            if (got > 0) {
                have += static_cast<std::size_t>(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // EAGAIN: drained for now. EIO or end of file: every writer has gone.
            open = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        if (have > 0) publish(s, std::string_view(read_buffer.data(), have));
        return open;
    }

    void publish(Session& s, std::string_view bytes, bool final_chunk = false) {
        std::string frame(output_frame_header_bytes, '\0');
        frame.reserve(output_frame_header_bytes + bytes.size() + 4);
        s.carry.feed(bytes, frame);
        if (final_chunk) s.carry.finish(frame);
        if (frame.size() == output_frame_header_bytes) return;

        std::vector<std::shared_ptr<OutputSubscriber>> lagged;
        std::uint64_t seq;
        {
            std::lock_guard lock(s.mutex);
            seq = s.ring.last_seq() + 1;
            write_output_frame_header(frame, s.record.id, seq);
            auto shared = std::make_shared<const std::string>(std::move(frame));
            s.ring.push(shared);
            if (s.screen) s.screen->feed(bytes);
            s.record.last_active = std::chrono::system_clock::now();
            std::erase_if(s.subscribers, [&](const auto& sub) {
                if (sub->offer_output(shared)) return false;
                lagged.push_back(sub);
                return true;
            });
        }
        for (auto& sub : lagged) sub->output_lagged(s.record.id, seq - 1);
    }

    void output_ended(std::shared_ptr<Session> s) {
        publish(*s, {}, true);
        {
            std::lock_guard lock(s->mutex);
            s->master_fd = -1;
            s->subscribers.clear();
        }
        boost::system::error_code ignored;
        s->stream.close(ignored);
        wait_for_exit(std::move(s));
    }

    void wait_for_exit(std::shared_ptr<Session> s) {
        auto code = platform::reap_exit_code(static_cast<int>(s->record.pid));
        if (code) {
            remove(*s);
            SessionRecord last;
            {
                std::lock_guard lock(s->mutex);
                s->ended = true;
                last = s->record;
            }
            logger()->info("session {} ended with exit code {}", last.id.to_string(), *code);
            if (events) events->session_completed(last, *code);
            return;
        }
        {
            std::lock_guard lock(table_mutex);
            if (stopping) return;
        }
        auto* raw = s.get();
        raw->reap_timer.expires_after(reap_poll_interval);
        raw->reap_timer.async_wait([this, s = std::move(s)](boost::system::error_code ec) mutable {
            if (!ec) wait_for_exit(std::move(s));
        });
    }

    void flush_input(std::shared_ptr<Session> s) {
        {
            std::lock_guard lock(s->mutex);
            if (s->pending_input.empty() || s->master_fd < 0) {
                s->writing = false;
                s->pending_input.clear();
                return;
            }
            s->writing_now.clear();
            std::swap(s->writing_now, s->pending_input);
        }
        auto* raw = s.get();
        asio::async_write(raw->stream, asio::buffer(raw->writing_now),
                          [this, s = std::move(s)](boost::system::error_code ec, std::size_t) mutable {
                              if (ec) {
                                  std::lock_guard lock(s->mutex);
                                  s->writing = false;
                                  s->pending_input.clear();
                                  return;
                              }
                              flush_input(std::move(s));
                          });
    }
};

SessionManager::SessionManager(SessionManagerOptions options, SessionEvents* events)
    : impl_(std::make_unique<Impl>(std::move(options), events)) {}

SessionManager::~SessionManager() = default;

Result<SessionRecord> SessionManager::create(NewSession request) {
    auto argv = request.argv.empty() ? std::vector<std::string>{default_shell(impl_->options.default_pty_shell)}
                                     : request.argv;
    auto size = request.size.value_or(platform::PtySize{});
    if (size.cols == 0 || size.rows == 0) size = platform::PtySize{};
    auto id = Uuid::random_v4();
    // The program learns which session it runs in (the CLI's hooks read it);
    // the daemon's own token is not handed down.
    auto pty = platform::Pty::spawn({.argv = argv,
                                     .working_dir = request.working_dir,
                                     .env = {{"TERM", "xterm-256color"},
                                             {"VESK_SESSION_ID", id.to_string()},
                                             {"VESK_TOKEN", std::nullopt},
                                             {"TORMIL_TOKEN", std::nullopt}},
                                     .size = size});
    if (!pty) return fail(std::move(pty.error()).wrap("starting the session's program"));
    int pid = pty->pid();
    int fd = pty->release_master();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    auto session = std::make_shared<Session>(impl_->io, fd, impl_->options.ring_bytes);
    auto& r = session->record;
    r.id = id;
    r.name = std::move(request.name);
    r.working_dir = request.working_dir;
    r.command = std::move(request.command);
    r.argv = std::move(argv);
    r.created_at = r.last_active = std::chrono::system_clock::now();
    r.tags = std::move(request.tags);
    r.hidden = request.hidden;
    r.size = size;
    r.pid = static_cast<std::uint32_t>(pid);
    session->screen = std::make_unique<Screen>(size.cols, size.rows);
    session->master_fd = fd;
    SessionRecord out = r;
    {
        std::lock_guard lock(impl_->table_mutex);
        impl_->table.push_back(session);
    }
    logger()->info("session {} started: {} (pid {})", out.id.to_string(), out.argv.front(), pid);
    asio::post(impl_->io, [impl = impl_.get(), session] { impl->start_reading(session); });
    return out;
}

std::vector<SessionRecord> SessionManager::list() const {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(impl_->table_mutex);
        all = impl_->table;
    }
    std::vector<SessionRecord> out;
    out.reserve(all.size());
    for (const auto& s : all) {
        std::lock_guard lock(s->mutex);
        out.push_back(s->record);
    }
    return out;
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
    {
        std::lock_guard lock(s->mutex);
        if (s->ended || s->master_fd < 0) return fail("the session's program has ended");
        if (s->pending_input.size() + data.size() > impl_->options.max_pending_input_bytes) {
            return fail("the session's program is not reading its input");
        }
        s->pending_input.append(data);
        s->record.last_active = std::chrono::system_clock::now();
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

std::optional<ClaimOutcome> SessionManager::claim(const Uuid& id, const ClaimRequest& request) {
    auto s = impl_->lookup(id);
    if (!s) return std::nullopt;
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

std::optional<SessionRecord> SessionManager::rename(const Uuid& id, std::string name) {
    return update(impl_->lookup(id), [&](Session& s) { s.record.name = std::move(name); });
}

std::optional<SessionRecord> SessionManager::tag(const Uuid& id, std::vector<std::string> tags) {
    return update(impl_->lookup(id), [&](Session& s) { s.record.tags = std::move(tags); });
}

std::optional<SessionRecord> SessionManager::set_attention(const Uuid& id, bool waiting,
                                                           std::optional<std::string> reason,
                                                           std::optional<std::string> prompt) {
    return update(impl_->lookup(id), [&](Session& s) {
        s.record.awaiting_input = waiting;
        s.record.attention_reason = waiting ? std::move(reason) : std::nullopt;
        s.record.attention_prompt = waiting ? std::move(prompt) : std::nullopt;
    });
}

bool SessionManager::kill(const Uuid& id) {
    auto s = impl_->lookup(id);
    if (!s) return false;
    impl_->remove(*s);
    impl_->end_program(*s, SIGKILL);
    logger()->info("session {} killed", id.to_string());
    return true;
}

std::optional<SubscribeOutcome> SessionManager::subscribe(const Uuid& id, std::shared_ptr<OutputSubscriber> subscriber,
                                                          std::optional<std::uint64_t> from_seq) {
    auto s = impl_->lookup(id);
    if (!s) return std::nullopt;
    std::lock_guard lock(s->mutex);
    SubscribeOutcome out{.status = SubscribeStatus::live, .last_seq = s->ring.last_seq()};
    if (from_seq) {
        auto replay = s->ring.after(*from_seq);
        if (!replay) {
            out.status = SubscribeStatus::resync_required;
        } else {
            out.status = SubscribeStatus::replayed;
            for (const auto& frame : *replay) {
                if (subscriber->offer_output(frame)) continue;
                // Too much to replay for this client: it starts over from history.
                out.status = SubscribeStatus::resync_required;
                return out;
            }
        }
    }
    std::erase_if(s->subscribers, [&](const auto& sub) { return sub == subscriber; });
    if (!s->ended) s->subscribers.push_back(std::move(subscriber));
    return out;
}

void SessionManager::unsubscribe(const Uuid& id, const OutputSubscriber* subscriber) {
    auto s = impl_->lookup(id);
    if (!s) return;
    std::lock_guard lock(s->mutex);
    std::erase_if(s->subscribers, [&](const auto& sub) { return sub.get() == subscriber; });
}

std::optional<HistorySnapshot> SessionManager::history(const Uuid& id) const {
    auto s = impl_->lookup(id);
    if (!s) return std::nullopt;
    std::lock_guard lock(s->mutex);
    return HistorySnapshot{
        .text = s->ring.text(), .last_seq = s->ring.last_seq(), .truncated = s->ring.first_seq() > 1};
}

std::optional<ScreenPage> SessionManager::history_page(const Uuid& id, std::uint64_t before_row,
                                                      std::uint64_t max_rows) const {
    auto s = impl_->lookup(id);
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
        all = impl_->table;
    }
    for (auto& s : all) {
        std::lock_guard lock(s->mutex);
        s->attached.erase(connection);
        s->record.attached_clients = static_cast<std::uint32_t>(s->attached.size());
        std::erase_if(s->subscribers, [&](const auto& sub) { return sub.get() == subscriber; });
    }
}

}  // namespace vesk::daemon
