// Sessions that outlive the daemon. Each kept session has a holder of its
// terminal (daemon/sessions/holder.hpp) and a saved file, <id>.session, written whole:
// its record when it starts (what a daemon that did not stop cleanly leaves),
// its record and output again when the daemon stops. Its output also goes to
// a journal as it comes (daemon/sessions/journal.hpp), which is what a killed
// daemon leaves. The next daemon takes the terminals back from their holders
// and reads on where the last stopped reading, so the output's sequence
// numbers go on without a gap. Where the holder listens is kept beside the
// record, in <id>.holder; a session an older daemon kept has none, and its
// holder's socket file is where that daemon put it.
//
// A saved session, line by line: "vesk-session 1", the record as its wire
// JSON, the program's pid, "<last seq> <frame count>", the bytes of an
// unfinished character (hex, maybe empty), then each frame as "<seq>
// <length>", its text and a line break.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "daemon/projects/files.hpp"
#include "daemon/sessions/holder.hpp"
#include "daemon/sessions/session_info.hpp"
#include "daemon/sessions/session_table.hpp"
#include "platform/pty.hpp"
#include "util/log.hpp"
#include "wire/codec.hpp"
#include "wire/records/session_info.hpp"

namespace vesk::daemon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view saved_header = "vesk-session 1";
constexpr std::string_view saved_suffix = ".session";
constexpr std::string_view place_suffix = ".holder";
// No saved session is larger than a full output ring; this leaves room for
// the record and the frame lines.
constexpr std::size_t saved_overhead_bytes = 1024 * 1024;
// How long a stopping daemon waits for the holders of its newest sessions to
// run (the program of an instrumented build takes seconds to start).
constexpr auto holder_start_wait = std::chrono::seconds(20);
// How often a holder that runs but did not answer is asked again: soon at
// first (a holder stopped for a moment), then seldom.
constexpr auto unreached_first_wait = std::chrono::seconds(1);
constexpr auto unreached_longest_wait = std::chrono::seconds(10);

const auto& logger() {
    static auto l = log::get("veskd::sessions");
    return l;
}

struct SavedSession {
    SessionRecord record;
    std::uint64_t last_seq = 0;
    std::string carry;
    std::vector<std::pair<std::uint64_t, std::string>> frames;  // oldest first, seqs without a gap
};

fs::path saved_path(const fs::path& dir, const Uuid& id) {
    return dir / (id.to_string() + std::string(saved_suffix));
}

fs::path place_path(const fs::path& dir, const Uuid& id) {
    return dir / (id.to_string() + std::string(place_suffix));
}

// Where the holder of a saved session listens: as saved beside it, or for a
// session an older daemon kept, its socket file in the holders' folder.
HolderPlace place_of(const fs::path& dir, const fs::path& holders, const Uuid& id) {
    std::ifstream in(place_path(dir, id), std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (auto place = HolderPlace::read(text)) return *place;
    return HolderPlace{.path = holder_socket(holders, id)};
}

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

std::optional<std::string> unhex(std::string_view text) {
    if (text.size() % 2 != 0 || text.size() > 8) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(std::string(text.substr(i, 2)).c_str(), "%2x", &value) != 1) return std::nullopt;
        out += static_cast<char>(value);
    }
    return out;
}

// With `frames`, the output held; without, the record alone (at the start).
// The caller holds the session's lock.
std::string saved_text(const Session& s, bool frames) {
    std::optional<std::vector<SharedBytes>> held;
    if (frames) held = s.ring.after(s.ring.first_seq() - 1);
    std::size_t count = held ? held->size() : 0;
    std::string out = fmt::format("{}\n{}\n{}\n{} {}\n{}\n", saved_header, wire::to_json(session_info(s.record, std::nullopt)),
                                  s.record.pid, frames ? s.ring.last_seq() : 0, count,
                                  frames ? hex(s.carry.held_bytes()) : "");
    if (!held) return out;
    for (const auto& f : *held) {
        auto text = output_frame_text(*f);
        out += fmt::format("{} {}\n", output_frame_seq(*f), text.size());
        out.append(text);
        out += '\n';
    }
    return out;
}

Result<SavedSession> read_saved(const fs::path& path, std::size_t max_bytes) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return fail(fmt::format("cannot read {}: {}", path.string(), ec.message()));
    if (size > max_bytes) return fail(fmt::format("{} is larger than a saved session can be", path.string()));
    std::ifstream in(path, std::ios::binary);
    std::string header, json, pid_line, seq_line, carry_line;
    std::getline(in, header);
    std::getline(in, json);
    std::getline(in, pid_line);
    std::getline(in, seq_line);
    std::getline(in, carry_line);
    if (!in || header != saved_header) return fail(fmt::format("{} is not a saved session", path.string()));
    VESK_TRY(auto info, wire::read_json<wire::SessionInfo>(json));
    SavedSession out{.record = session_record(info)};
    unsigned long pid = 0;
    unsigned long long count = 0;
    auto carry = unhex(carry_line);
    if (std::sscanf(pid_line.c_str(), "%lu", &pid) != 1 || pid == 0 ||
        std::sscanf(seq_line.c_str(), "%lu %llu", &out.last_seq, &count) != 2 || count > out.last_seq || !carry) {
        return fail(fmt::format("{}: the session's numbers are damaged", path.string()));
    }
    out.record.pid = static_cast<std::uint32_t>(pid);
    out.carry = std::move(*carry);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t seq = 0;
        std::string text;
        if (!read_frame_record(in, seq, text, size) || seq != out.last_seq - count + 1 + i) {
            return fail(fmt::format("{}: frame {} is damaged", path.string(), i));
        }
        out.frames.emplace_back(seq, std::move(text));
    }
    return out;
}

// A daemon that was killed saved no output, or older output than its
// journal holds (a session taken back after a stop): the journal's then.
void take_newer_journal(SavedSession& saved, const fs::path& dir, std::size_t ring_bytes) {
    auto journal = OutputJournal::read(dir, saved.record.id, ring_bytes);
    if (journal.empty() || journal.back().first <= saved.last_seq) return;
    saved.last_seq = journal.back().first;
    saved.frames = std::move(journal);
    // The unfinished character saved belongs to older output.
    saved.carry.clear();
}

std::optional<Uuid> place_of_session(const fs::path& path) {
    if (path.extension() != place_suffix) return std::nullopt;
    auto id = Uuid::parse(path.stem().string());
    return id ? std::optional<Uuid>(*id) : std::nullopt;
}

// Journals and holders' places left by sessions that have no saved file any
// more.
void remove_stray_files(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> stray;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        auto id = OutputJournal::session_of(entry.path());
        if (!id) id = place_of_session(entry.path());
        if (id && !fs::exists(saved_path(dir, *id))) stray.push_back(entry.path());
    }
    for (const auto& path : stray) fs::remove(path, ec);
}

}  // namespace

void SessionManager::Impl::keep(Session& s) {
    if (holders.empty()) return;
    auto& r = s.record;
    auto holder = start_holder(r.id, s.master_fd, s.exit_watch.is_open() ? s.exit_watch.native_handle() : -1,
                               static_cast<int>(r.pid));
    Status saved = holder ? ensure_private_dir(options.saved_sessions_dir) : Status(fail(holder.error()));
    // The place first: a record without it would be taken for an older
    // daemon's, whose holder is looked for elsewhere.
    if (saved) saved = write_private_file(place_path(options.saved_sessions_dir, r.id), holder->place.text());
    if (saved) saved = write_private_file(saved_path(options.saved_sessions_dir, r.id), saved_text(s, false));
    if (!saved) {
        if (holder) end_holder(holder->link);
        forget_saved(s);
        logger()->warn("session {} will not outlive the daemon: {}", r.id.to_string(), saved.error().report());
        return;
    }
    auto link = holder->link;
    s.holder.emplace(io, link);
    auto journal = OutputJournal::start(options.saved_sessions_dir, r.id, options.ring_bytes);
    if (!journal) {
        logger()->warn("session {}: its output will not outlive a killed daemon: {}", r.id.to_string(),
                       journal.error().report());
        return;
    }
    s.journal = std::move(*journal);
}

void SessionManager::Impl::watch_holder(std::shared_ptr<Session> s) {
    if (!s->holder) return;
    auto* raw = s.get();
    raw->holder->async_wait(asio::posix::stream_descriptor::wait_read,
                            [this, s = std::move(s)](boost::system::error_code ec) mutable {
                                if (ec == asio::error::operation_aborted || s->completed || s->frozen || !s->holder) return;
                                char buffer[64];
                                auto got = ec ? -1 : ::recv(s->holder->native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
                                // A holder says only that it started unasked; otherwise only its end matters.
                                if (got > 0) s->holder_started = true;
                                if (got > 0 || (got < 0 && !ec && (errno == EAGAIN || errno == EINTR))) {
                                    return watch_holder(std::move(s));
                                }
                                holder_gone(std::move(s));
                            });
}

// Without its holder the session cannot outlive the daemon any more, and
// whatever ended the holder (a crash, someone's KILL) was not asked for by a
// client: the session ends, and its followers hear of it as of any end.
void SessionManager::Impl::holder_gone(std::shared_ptr<Session> s) {
    logger()->warn("session {}: its terminal holder ended; ending the session", s->record.id.to_string());
    boost::system::error_code ignored;
    s->holder->close(ignored);
    s->holder.reset();
    forget_saved(*s);
    stop_tree(std::move(s), nullptr);
}

void SessionManager::Impl::let_go(Session& s) {
    if (!s.holder) return;
    end_holder(s.holder->release());
    s.holder.reset();
    forget_saved(s);
}

void SessionManager::Impl::forget_saved(Session& s) {
    if (s.journal) s.journal->close();
    s.journal.reset();
    OutputJournal::remove(options.saved_sessions_dir, s.record.id);
    std::error_code ec;
    fs::remove(saved_path(options.saved_sessions_dir, s.record.id), ec);
    fs::remove(place_path(options.saved_sessions_dir, s.record.id), ec);
}

// On the manager's thread: reading, exit watching and the holder's watch stop
// for every session that is kept (its program still runs and a holder keeps
// its terminal), so that nothing is taken from a terminal after its session
// was saved: the next daemon reads on from there. Gives those sessions.
std::vector<std::shared_ptr<Session>> SessionManager::Impl::freeze() {
    std::promise<std::vector<std::shared_ptr<Session>>> done;
    asio::post(io, [this, &done] {
        std::vector<std::shared_ptr<Session>> kept;
        std::lock_guard lock(table_mutex);
        for (const auto& [order, s] : table) {
            if (!s->holder || s->completed || s->exit_code) continue;
            s->frozen = true;
            boost::system::error_code ignored;
            s->stream.cancel(ignored);
            s->exit_watch.cancel(ignored);
            s->holder->cancel(ignored);
            s->timer.cancel();
            s->stall_timer.cancel();
            kept.push_back(s);
        }
        done.set_value(std::move(kept));
    });
    return done.get_future().get();
}

// A session started just before the stop may have a holder that does not
// run yet (a loaded machine, a slow program start): the daemon stays until
// it does, so that the next daemon's "take" finds it answering.
void SessionManager::Impl::await_holders(const std::vector<std::shared_ptr<Session>>& kept) {
    auto deadline = std::chrono::steady_clock::now() + holder_start_wait;
    for (const auto& s : kept) {
        if (s->holder_started) continue;
        if (await_holder_start(s->holder->native_handle(), deadline)) {
            s->holder_started = true;
            continue;
        }
        logger()->warn("session {}: its terminal holder has not started; the next start may not find it",
                       s->record.id.to_string());
    }
}

void SessionManager::Impl::save(const std::vector<std::shared_ptr<Session>>& kept) {
    await_holders(kept);
    if (auto made = ensure_private_dir(options.saved_sessions_dir); !made) {
        logger()->error("{}", made.error().report());
        return;
    }
    std::size_t saved = 0;
    for (const auto& s : kept) {
        std::string text;
        Uuid id;
        {
            std::lock_guard lock(s->mutex);
            text = saved_text(*s, true);
            id = s->record.id;
        }
        if (auto written = write_private_file(saved_path(options.saved_sessions_dir, id), text); !written) {
            // The record saved at its start still brings it back, without its output.
            logger()->error("{}", written.error().report());
            continue;
        }
        ++saved;
    }
    logger()->info("kept {} sessions running for the next start", saved);
}

void SessionManager::Impl::restore_all() {
    std::error_code ec;
    // Listed first: taking sessions back removes and makes files here.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(options.saved_sessions_dir, ec)) {
        if (entry.path().extension() == saved_suffix) files.push_back(entry.path());
    }
    std::vector<fs::path> unreached;
    for (const auto& path : files) {
        if (restore(path, false) == Restored::unreached) unreached.push_back(path);
    }
    remove_stray_files(options.saved_sessions_dir);
    if (unreached.empty()) return;
    unreached_retry = std::jthread([this, unreached = std::move(unreached)](std::stop_token stop) mutable {
        ask_unreached_again(stop, std::move(unreached));
    });
}

// On a thread of its own (a take may wait on a wedged holder): a session
// whose holder runs is never taken for ended, only asked again, until the
// holder answers or is gone.
void SessionManager::Impl::ask_unreached_again(std::stop_token stop, std::vector<fs::path> unreached) {
    std::mutex mutex;
    std::condition_variable_any wake;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(unreached_first_wait);
    while (!unreached.empty()) {
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, wait, [] { return false; });
        }
        if (stop.stop_requested()) return;
        std::erase_if(unreached, [this](const fs::path& path) { return restore(path, true) != Restored::unreached; });
        wait = std::min(wait * 2, std::chrono::duration_cast<std::chrono::milliseconds>(unreached_longest_wait));
    }
}

SessionManager::Impl::Restored SessionManager::Impl::restore(const fs::path& path, bool again) {
    std::error_code ec;
    auto saved = read_saved(path, options.ring_bytes + saved_overhead_bytes);
    if (!saved) {
        logger()->warn("{}", saved.error().report());
        fs::remove(path, ec);
        return Restored::ended;
    }
    auto& record = saved->record;
    auto place = place_of(options.saved_sessions_dir, holders, record.id);
    // A stopped holder would keep a take waiting: it is asked once it runs.
    bool stopped = !place.name.empty() && holder_state(place) == HolderState::stopped;
    auto held = stopped ? std::nullopt : take_held_terminal(place);
    if (held && record.pid != 0 && static_cast<std::uint32_t>(held->pid) != record.pid) {
        // Whatever answers at the holder's socket names another pid than
        // the one we started: it is not believed, and never signalled.
        for (int d : {held->master_fd, held->exit_fd, held->link}) {
            if (d >= 0) ::close(d);
        }
        held.reset();
    }
    if (!held && (stopped || holder_state(place) != HolderState::gone)) {
        // Its socket is missing or does not answer, but the holder runs on,
        // and with it the program: the session has not ended.
        if (!again) {
            logger()->warn("session {}: its terminal holder (pid {}) runs but does not answer; asking it again",
                           record.id.to_string(), place.pid);
        }
        return Restored::unreached;
    }
    take_newer_journal(*saved, options.saved_sessions_dir, options.ring_bytes);
    record.attached_clients = 0;
    if (held) {
        // The pid came from the holder, which knew it from the start.
        record.pid = static_cast<std::uint32_t>(held->pid);
        ::fcntl(held->master_fd, F_SETFL, ::fcntl(held->master_fd, F_GETFL) | O_NONBLOCK);
    }
    int exit_fd = held ? held->exit_fd : -1;
    if (held && exit_fd < 0) exit_fd = platform::open_exit_watch(held->pid);
    auto session = std::make_shared<Session>(io, held ? held->master_fd : -1, exit_fd, options.ring_bytes);
    session->restored = true;
    session->record = record;
    session->screen = std::make_unique<Screen>(record.size.cols, record.size.rows);
    session->ring.continue_after(saved->last_seq - saved->frames.size());
    for (const auto& [seq, text] : saved->frames) {
        session->ring.push(make_output_frame(record.id, seq, text));
        session->screen->feed(text);
    }
    std::string ignored;
    session->carry.feed(saved->carry, ignored);
    if (!held) {
        // Its holder ended while no daemon ran: the terminal is gone, and
        // with it the session. What it printed stays readable.
        logger()->warn("session {} ended while the daemon was stopped (its terminal holder is gone)",
                       record.id.to_string());
        session->completed = true;
        session->ended = true;
        retain(session);
        forget_saved(*session);
        fs::remove(path, ec);
        return Restored::ended;
    }
    session->master_fd = held->master_fd;
    session->holder.emplace(io, held->link);
    session->holder_started = true;
    // The journal starts anew with what the ring holds now.
    auto journal = OutputJournal::start(options.saved_sessions_dir, record.id, options.ring_bytes,
                                        session->ring.after(session->ring.first_seq() - 1).value_or(
                                            std::vector<SharedBytes>{}));
    if (journal) session->journal = std::move(*journal);
    else logger()->warn("session {}: its output will not outlive a killed daemon: {}", record.id.to_string(),
                        journal.error().report());
    logger()->info("session {} restored (pid {}, output from seq {})", record.id.to_string(), record.pid,
                   session->ring.first_seq());
    insert(session);
    asio::post(io, [this, session, again, record = session->record] {
        start(session);
        // Clients came while it was being asked for: their list changed.
        if (again && events) events->session_restored(record);
    });
    return Restored::running;
}

}  // namespace vesk::daemon
