// Terminal output and input of the sessions, the program's exit, completion
// and the retention of ended sessions. Runs on the manager's thread.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "daemon/sessions/session_table.hpp"
#include "platform/pty.hpp"
#include "util/log.hpp"

namespace vesk::daemon {
namespace {

using namespace std::chrono_literals;

// Without an exit descriptor, look for the program's exit status this often.
constexpr auto exit_poll_interval = 50ms;
// After the program exited, output it wrote may still be on its way through
// the terminal while another process holds the terminal open; this long is
// waited for it.
constexpr auto exit_drain_period = 200ms;
// Stands for the exit code of a program that is not our child until the
// session is retained, which keeps none.
constexpr int unknown_exit_code = -1;
// A terminal with output is read for at most this many bytes in one turn
// of the manager's thread (several frames).
constexpr std::size_t read_turn_bytes = 256 * 1024;

const auto& logger() {
    static auto l = log::get("veskd::sessions");
    return l;
}

}  // namespace

void SessionManager::Impl::start(std::shared_ptr<Session> s) {
    start_reading(s);
    watch_holder(s);
    watch_exit(std::move(s));
}

// Waits for readability rather than reading into a buffer of each session's
// own: idle sessions then hold no read buffer.
void SessionManager::Impl::start_reading(std::shared_ptr<Session> s) {
    auto* raw = s.get();
    raw->stream.async_wait(asio::posix::stream_descriptor::wait_read,
                           [this, s = std::move(s)](boost::system::error_code ec) mutable {
                               if (s->completed || s->frozen) return;
                               if (ec) return output_closed(std::move(s));
                               read_turn(std::move(s));
                           });
}

// One turn of reading a terminal that has output: frames one after the
// other while it has more, up to the turn's bytes, then the followers are
// served all of them at once (one wake of each client's writer rather than
// one per frame). A flood goes on in the next turn, after whatever else
// waits on the manager's thread. The program's terminal buffers little, so
// the less time passes between reads, the faster it can write.
void SessionManager::Impl::read_turn(std::shared_ptr<Session> s) {
    // A follower that took everything before the turn still finds the
    // turn's first frame in the ring when it is served at its end: no frame
    // is begun that could take the turn past its bytes (a frame may end
    // short of a full one).
    const std::size_t chunk = options.read_chunk_bytes;
    std::size_t turn_bytes = std::max(chunk, std::min(read_turn_bytes, options.ring_bytes / 4));
    std::size_t taken = 0;
    ReadOutcome read;
    bool hold_back = false;
    do {
        read = read_frame(*s);
        taken += read.bytes;
        std::lock_guard lock(s->mutex);
        hold_back = hold_back_locked(*s);
    } while (read.open && !read.drained && !hold_back && taken + chunk <= turn_bytes);
    serve_followers(*s);
    if (!read.open) return output_closed(std::move(s));
    {
        std::lock_guard lock(s->mutex);
        hold_back = hold_back_locked(*s);
    }
    if (hold_back) return pause_reading(std::move(s));
    if (read.drained) return start_reading(std::move(s));
    asio::post(io, [this, s = std::move(s)]() mutable {
        if (!s->completed && !s->frozen) read_turn(std::move(s));
    });
}

// Takes what the terminal holds (up to one frame) straight into a frame,
// which joins the ring; the followers are not served yet. During a flood
// the terminal hands over a few KiB per read, more when it refills while
// the read copies: each read asks for at least a quarter of a frame, and a
// frame whose room left is smaller ends there. Filling the frame to its
// last bytes took a read of a few bytes for every few full ones, and the
// reader is what a flood waits for.
SessionManager::Impl::ReadOutcome SessionManager::Impl::read_frame(Session& s) {
    int fd = s.stream.native_handle();
    const std::size_t chunk = options.read_chunk_bytes;
    const std::size_t least_read = std::max<std::size_t>(1, chunk / 4);
    ReadOutcome out;
    std::string frame;
    frame.resize_and_overwrite(output_frame_header_bytes + chunk, [&](char* data, std::size_t) {
        char* text = data + output_frame_header_bytes;
        while (chunk - out.bytes >= least_read) {
            ssize_t got = ::read(fd, text + out.bytes, chunk - out.bytes);
            if (got > 0) {
                out.bytes += static_cast<std::size_t>(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // EAGAIN: drained for now. EIO or end of file: every writer has gone.
            out.open = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            out.drained = true;
            break;
        }
        return output_frame_header_bytes + out.bytes;
    });
    if (out.bytes == 0) return out;
    // A frame far smaller than its buffer (a keystroke's echo) is not kept
    // in it: the ring counts what frames say, not what they hold.
    if (frame.size() < frame.capacity() / 2) frame.shrink_to_fit();
    s.carry.clean(frame, output_frame_header_bytes);
    push_frame(s, std::move(frame));
    return out;
}

// Takes what the terminal holds (up to one frame) and serves it. False once
// the terminal has closed.
bool SessionManager::Impl::read_ready(Session& s) {
    auto read = read_frame(s);
    serve_followers(s);
    return read.open;
}

void SessionManager::Impl::publish(Session& s, std::string_view bytes, bool final_chunk) {
    std::string frame(output_frame_header_bytes, '\0');
    frame.reserve(output_frame_header_bytes + bytes.size() + 4);
    s.carry.feed(bytes, frame);
    if (final_chunk) s.carry.finish(frame);
    push_frame(s, std::move(frame));
    serve_followers(s);
}

// `frame` holds its text after room for the header; an empty one is dropped.
void SessionManager::Impl::push_frame(Session& s, std::string frame) {
    if (frame.size() == output_frame_header_bytes) return;
    std::lock_guard lock(s.mutex);
    write_output_frame_header(frame, s.record.id, s.ring.last_seq() + 1);
    auto shared = std::make_shared<const std::string>(std::move(frame));
    if (s.screen) s.screen->feed_shared(shared, output_frame_header_bytes);
    if (s.journal && s.journal->add(shared)) journal_writer.wake(s.journal);
    s.ring.push(std::move(shared));
    s.record.last_active = std::chrono::system_clock::now();
}

// Followers ready for more get what they have not taken; waiting ones catch
// up when their clients are ready.
void SessionManager::Impl::serve_followers(Session& s) {
    std::vector<Follower> lost;
    {
        std::lock_guard lock(s.mutex);
        std::erase_if(s.subscribers, [&](Follower& f) {
            if (f.waiting || serve_locked(s, f)) return false;
            lost.push_back(std::move(f));
            return true;
        });
        drop_lost_locked(s, lost);
    }
    tell_lost(s, lost);
}

void SessionManager::Impl::watch_exit(std::shared_ptr<Session> s) {
    auto* raw = s.get();
    auto again = [this, s](boost::system::error_code ec) mutable {
        if (ec || s->completed || s->frozen) return;
        exited(std::move(s));
    };
    if (raw->exit_watch.is_open()) {
        raw->exit_watch.async_wait(asio::posix::stream_descriptor::wait_read, std::move(again));
    } else {
        raw->timer.expires_after(exit_poll_interval);
        raw->timer.async_wait(std::move(again));
    }
}

void SessionManager::Impl::exited(std::shared_ptr<Session> s) {
    auto pid = static_cast<int>(s->record.pid);
    // A program taken back after a restart is not our child: its exit
    // descriptor (else the pid's absence) says it ended, with a code that is
    // not ours to know.
    std::optional<int> code;
    if (!s->restored) code = platform::reap_exit_code(pid);
    else if (s->exit_watch.is_open() || (::kill(pid, 0) != 0 && errno == ESRCH)) code = unknown_exit_code;
    if (!code) return watch_exit(std::move(s));
    {
        std::lock_guard lock(reap_mutex);
        programs.erase(pid);
    }
    s->exit_code = *code;
    boost::system::error_code ignored;
    s->exit_watch.close(ignored);
    if (s->output_closed || !read_ready(*s)) return complete(std::move(s));
    // Output still open: another process holds the terminal. What the
    // program wrote last is taken until the terminal closes or the drain
    // period ends; that process does not keep the session alive.
    auto* raw = s.get();
    raw->timer.expires_after(exit_drain_period);
    raw->timer.async_wait([this, s = std::move(s)](boost::system::error_code ec) mutable {
        if (ec || s->completed || s->frozen) return;
        read_ready(*s);
        complete(std::move(s));
    });
}

void SessionManager::Impl::output_closed(std::shared_ptr<Session> s) {
    s->output_closed = true;
    // The program may have closed its terminal and still run: it completes
    // when it exits.
    if (s->exit_code) complete(std::move(s));
}

void SessionManager::Impl::complete(std::shared_ptr<Session> s) {
    if (s->completed) return;
    s->completed = true;
    publish(*s, {}, true);
    boost::system::error_code ignored;
    s->timer.cancel();
    s->stall_timer.cancel();
    SessionRecord last;
    std::vector<Follower> lost;
    {
        std::lock_guard lock(s->mutex);
        // Handlers write to and resize the terminal by this number: it is
        // gone before the descriptor closes (its number may be reused at once).
        s->master_fd = -1;
        s->stream.close(ignored);
        s->ended = true;
        // The stream has ended: followers still behind get the rest of it,
        // which the ring bounds, past their budget.
        for (auto& f : s->subscribers) {
            f.waiting = false;
            if (!serve_locked(*s, f, true)) lost.push_back(std::move(f));
        }
        s->subscribers.clear();
        s->pending_input.clear();
        last = s->record;
    }
    // What the program left running loses its terminal: it hears the hang-up
    // a terminal gives (those that asked to outlive it, nohup, keep running).
    tell_lost(*s, lost);
    hang_up_leftovers(*s);
    let_go(*s);
    if (s->restored) s->exit_code.reset();
    retain(s);
    bool left_table = remove(last.id);
    logger()->info("session {} ended with exit code {}", last.id.to_string(), s->exit_code.value_or(-1));
    if (events) events->session_completed(last, s->exit_code, left_table);
    reap_orphans();
}

void SessionManager::Impl::retain(std::shared_ptr<Session> s) {
    auto now = std::chrono::steady_clock::now();
    auto code = s->exit_code;
    std::lock_guard lock(table_mutex);
    retained.push_back({.session = std::move(s), .exit_code = code, .ended_at = now});
    prune_retained(now);
}

// Caller holds `table_mutex`.
void SessionManager::Impl::prune_retained(std::chrono::steady_clock::time_point now) {
    std::size_t bytes = 0;
    for (const auto& r : retained) {
        std::lock_guard lock(r.session->mutex);
        bytes += r.session->ring.bytes();
    }
    while (!retained.empty()) {
        const auto& oldest = retained.front();
        bool too_many = retained.size() > options.retained_sessions;
        bool too_old = now - oldest.ended_at > options.retained_for;
        bool too_big = bytes > options.retained_bytes;
        if (!too_many && !too_old && !too_big) break;
        {
            std::lock_guard lock(oldest.session->mutex);
            bytes -= std::min(bytes, oldest.session->ring.bytes());
        }
        retained.pop_front();
    }
}

void SessionManager::Impl::flush_input(std::shared_ptr<Session> s) {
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

}  // namespace vesk::daemon
