// Output fan-out: every follower of a session is served from the session's
// ring at its own pace. A follower whose client has its output budget
// waiting is passed over until the client has taken enough, then catches
// up from the ring. When the slowest follower still reading would lose its
// place with the next read, reading the terminal waits (the program waits,
// as behind a slow terminal). A follower whose client takes nothing for the
// stall limit holds nothing up any more: the others go on, and it is cut off
// and told to resynchronise once its place has left the ring. A client that
// reads slowly is still reading while it works through its budget, though
// it takes no new frame meanwhile.
//
// A driven session has no terminal to pause, and its driver tells its
// followers more (agent events) right after its frames: a follower that
// cannot take a frame loses the subscription at once, so that nothing
// reaches it out of order; the ring and the client's budget bound memory.
#include <algorithm>

#include <boost/asio/post.hpp>

#include "daemon/sessions/session_table.hpp"

namespace vesk::daemon {

// Offers `f` the frames it has not taken yet, oldest first, until its client
// refuses one (it then waits to be told it is ready). False when it has lost
// its place: a frame it needs has left the ring, or it cannot wait.
// Caller holds `s.mutex`.
bool SessionManager::Impl::serve_locked(Session& s, Follower& f, bool past_budget) {
    while (f.sent < s.ring.last_seq()) {
        auto frame = s.ring.at(f.sent + 1);
        if (!frame) return false;
        if (!f.subscriber->offer_output(frame, past_budget)) {
            // The connection has gone, or the session is driven (see above).
            if (past_budget || s.driver) return false;
            auto ready = [this, session = s.weak_from_this(), who = std::weak_ptr(f.subscriber)] {
                asio::post(io, [this, session, who] {
                    auto s = session.lock();
                    auto subscriber = who.lock();
                    if (s && subscriber) catch_up(s, subscriber.get());
                });
            };
            f.waiting = true;
            return f.subscriber->notify_when_ready(std::move(ready));
        }
        ++f.sent;
        f.progressed = std::chrono::steady_clock::now();
    }
    return true;
}

// Takes out the waiting followers whose next frame has left the ring.
// Caller holds `s.mutex`.
void SessionManager::Impl::drop_lost_locked(Session& s, std::vector<Follower>& lost) {
    std::erase_if(s.subscribers, [&](Follower& f) {
        if (!f.waiting || f.sent + 1 >= s.ring.first_seq()) return false;
        lost.push_back(std::move(f));
        return true;
    });
}

// True when the next read could push the place of a waiting follower that
// is still reading out of the ring. One whose client took nothing for the
// stall limit holds nothing up: it loses its place as the ring moves on.
// Caller holds `s.mutex`.
bool SessionManager::Impl::hold_back_locked(const Session& s) const {
    // One read makes at most one frame: the chunk, its header and a carried
    // UTF-8 sequence.
    std::size_t next_frame_bytes = options.read_chunk_bytes + output_frame_header_bytes + 4;
    auto now = std::chrono::steady_clock::now();
    for (const auto& f : s.subscribers) {
        if (!f.waiting || s.ring.bytes_after(f.sent) + next_frame_bytes <= s.ring.budget_bytes()) continue;
        // Asked only of one a ring behind: it reaches into the connection.
        if (now - f.last_read() < options.follower_stall_limit) return true;
    }
    return false;
}

// Outside `s.mutex`: each lost follower hears where its stream stopped.
void SessionManager::Impl::tell_lost(Session& s, std::vector<Follower>& lost) {
    for (auto& f : lost) f.subscriber->output_lagged(s.record.id, f.sent);
    lost.clear();
}

// The client of `subscriber` is ready again: it catches up from the ring.
void SessionManager::Impl::catch_up(const std::shared_ptr<Session>& s, const OutputSubscriber* subscriber) {
    std::vector<Follower> lost;
    {
        std::lock_guard lock(s->mutex);
        auto f = std::find_if(s->subscribers.begin(), s->subscribers.end(),
                              [&](const Follower& x) { return x.subscriber.get() == subscriber; });
        if (f == s->subscribers.end() || !f->waiting) return;
        f->waiting = false;
        if (!serve_locked(*s, *f)) {
            lost.push_back(std::move(*f));
            s->subscribers.erase(f);
        }
    }
    tell_lost(*s, lost);
    resume_if_clear(s);
}

// Looked at again after the stall limit: by then a follower that took
// nothing holds reading up no more.
void SessionManager::Impl::pause_reading(std::shared_ptr<Session> s) {
    s->reading_paused = true;
    s->stall_timer.expires_after(options.follower_stall_limit);
    s->stall_timer.async_wait([this, s](boost::system::error_code ec) mutable {
        if (ec || !s->reading_paused || s->completed || s->frozen) return;
        bool still_behind;
        {
            std::lock_guard lock(s->mutex);
            still_behind = hold_back_locked(*s);
        }
        if (still_behind) return pause_reading(std::move(s));
        s->reading_paused = false;
        start_reading(std::move(s));
    });
}

void SessionManager::Impl::resume_if_clear(std::shared_ptr<Session> s) {
    if (!s->reading_paused || s->completed || s->frozen) return;
    {
        std::lock_guard lock(s->mutex);
        if (hold_back_locked(*s)) return;
    }
    s->reading_paused = false;
    s->stall_timer.cancel();
    start_reading(std::move(s));
}

void SessionManager::Impl::followers_left(std::shared_ptr<Session> s) {
    asio::post(io, [this, s = std::move(s)]() mutable { resume_if_clear(std::move(s)); });
}

}  // namespace vesk::daemon
