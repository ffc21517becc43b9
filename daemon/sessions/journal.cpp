#include "daemon/sessions/journal.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "daemon/projects/files.hpp"
#include "util/log.hpp"

namespace vesk::daemon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view current_suffix = ".output";
constexpr std::string_view old_suffix = ".output.old";
// Beyond its ring a journal's file holds at most a frame more and the record
// headers; one larger than two rings and that is not read.
constexpr std::size_t journal_overhead_bytes = 1024 * 1024;

Error os_error(std::string what) { return Error(std::strerror(errno)).wrap(std::move(what)); }

fs::path current_path(const fs::path& dir, const Uuid& id) { return dir / (id.to_string() + std::string(current_suffix)); }
fs::path old_path(const fs::path& dir, const Uuid& id) { return dir / (id.to_string() + std::string(old_suffix)); }

Result<int> open_segment(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(fmt::format("creating {}", path.string())));
    return fd;
}

// Writes every byte the pieces hold, in as few calls as the system allows.
Status write_pieces(int fd, const fs::path& path, std::vector<iovec>& pieces) {
    std::size_t next = 0;
    while (next < pieces.size()) {
        int count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
        ssize_t n = ::writev(fd, pieces.data() + next, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(fmt::format("writing {}", path.string())));
        auto left = static_cast<std::size_t>(n);
        while (next < pieces.size() && left >= pieces[next].iov_len) left -= pieces[next++].iov_len;
        if (left > 0) {
            pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + left;
            pieces[next].iov_len -= left;
        }
    }
    return {};
}

// The records of one file, oldest first; those after a damaged one are not
// believed.
JournalFrames read_file(const fs::path& path, std::size_t max_bytes) {
    JournalFrames out;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size > 2 * max_bytes + journal_overhead_bytes) return out;
    std::ifstream in(path, std::ios::binary);
    std::uint64_t seq = 0;
    std::string text;
    while (read_frame_record(in, seq, text, max_bytes)) {
        // After a gap (frames its writer lost) the newer run is the one kept.
        if (!out.empty() && seq != out.back().first + 1) out.clear();
        out.emplace_back(seq, std::move(text));
    }
    return out;
}

}  // namespace

std::string frame_record_header(std::uint64_t seq, std::size_t length) { return fmt::format("{} {}\n", seq, length); }

bool read_frame_record(std::istream& in, std::uint64_t& seq, std::string& text, std::size_t max_length) {
    std::string line;
    std::size_t length = 0;
    if (!std::getline(in, line) || std::sscanf(line.c_str(), "%lu %zu", &seq, &length) != 2 || length > max_length) {
        return false;
    }
    text.assign(length, '\0');
    return in.read(text.data(), static_cast<std::streamsize>(length)) && in.get() == '\n';
}

Result<std::shared_ptr<OutputJournal>> OutputJournal::start(const fs::path& dir, const Uuid& id,
                                                             std::size_t segment_bytes,
                                                             const std::vector<SharedBytes>& frames) {
    VESK_TRY_STATUS(ensure_private_dir(dir));
    std::error_code ec;
    fs::remove(old_path(dir, id), ec);
    VESK_TRY(int fd, open_segment(current_path(dir, id)));
    auto journal = std::make_shared<OutputJournal>(current_path(dir, id), old_path(dir, id), segment_bytes, fd);
    for (const auto& f : frames) journal->add(f);
    VESK_TRY_STATUS(journal->flush());
    return journal;
}

JournalFrames OutputJournal::read(const fs::path& dir, const Uuid& id, std::size_t max_bytes) {
    auto older = read_file(old_path(dir, id), max_bytes);
    auto out = read_file(current_path(dir, id), max_bytes);
    // A kill between the two files' turns leaves only the old one.
    if (out.empty()) out = std::move(older);
    else if (!older.empty() && older.back().first + 1 == out.front().first) {
        older.insert(older.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
        out = std::move(older);
    }
    std::size_t bytes = 0;
    for (const auto& [seq, text] : out) bytes += text.size();
    std::size_t drop = 0;
    while (drop + 1 < out.size() && bytes - out[drop].second.size() >= max_bytes) bytes -= out[drop++].second.size();
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(drop));
    return out;
}

void OutputJournal::remove(const fs::path& dir, const Uuid& id) {
    std::error_code ec;
    fs::remove(current_path(dir, id), ec);
    fs::remove(old_path(dir, id), ec);
}

std::optional<Uuid> OutputJournal::session_of(const fs::path& path) {
    auto name = path.filename().string();
    for (auto suffix : {current_suffix, old_suffix}) {
        if (!name.ends_with(suffix)) continue;
        auto id = Uuid::parse(std::string_view(name).substr(0, name.size() - suffix.size()));
        if (id) return *id;
    }
    return std::nullopt;
}

OutputJournal::~OutputJournal() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputJournal::add(SharedBytes frame) {
    std::lock_guard lock(queue_mutex_);
    if (closed_) return false;
    if (queued_bytes_ > segment_bytes_) {
        queued_.clear();
        queued_bytes_ = 0;
    }
    queued_bytes_ += frame->size();
    queued_.push_back(std::move(frame));
    return queued_.size() == 1;
}

Status OutputJournal::flush() {
    std::lock_guard writing(write_mutex_);
    std::vector<SharedBytes> frames;
    {
        std::lock_guard lock(queue_mutex_);
        if (closed_) return {};
        frames.swap(queued_);
        queued_bytes_ = 0;
    }
    // A file ends once it holds a ring's worth, within a frame: what waited
    // is written in as many pieces as it spans files.
    Status written;
    for (std::size_t begin = 0; begin < frames.size() && written;) {
        std::size_t end = begin, bytes = written_;
        while (end < frames.size() && bytes < segment_bytes_) bytes += frames[end++]->size();
        written = write_queued(std::span(frames).subspan(begin, end - begin));
        if (written && written_ >= segment_bytes_) written = next_segment();
        begin = end;
    }
    if (!written) {
        std::lock_guard lock(queue_mutex_);
        closed_ = true;
        queued_.clear();
    }
    return written;
}

void OutputJournal::close() {
    std::lock_guard writing(write_mutex_);
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
    queued_.clear();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Status OutputJournal::write_queued(std::span<const SharedBytes> frames) {
    // Each frame's header line follows the line break that ends the record
    // before it, so a frame takes two pieces: its header and its text.
    std::string headers;
    std::vector<std::size_t> ends;
    ends.reserve(frames.size() + 1);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto text = output_frame_text(*frames[i]);
        if (i > 0) headers += '\n';
        headers += frame_record_header(output_frame_seq(*frames[i]), text.size());
        ends.push_back(headers.size());
    }
    headers += '\n';
    ends.push_back(headers.size());
    std::vector<iovec> pieces;
    pieces.reserve(2 * frames.size() + 1);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        pieces.push_back({headers.data() + begin, ends[i] - begin});
        auto text = output_frame_text(*frames[i]);
        pieces.push_back({const_cast<char*>(text.data()), text.size()});
        begin = ends[i];
    }
    pieces.push_back({headers.data() + begin, ends.back() - begin});
    for (const auto& p : pieces) written_ += p.iov_len;
    return write_pieces(fd_, current_, pieces);
}

Status OutputJournal::next_segment() {
    ::close(std::exchange(fd_, -1));
    if (::rename(current_.c_str(), old_.c_str()) != 0) return fail(os_error(fmt::format("replacing {}", old_.string())));
    VESK_TRY(fd_, open_segment(current_));
    written_ = 0;
    return {};
}

JournalWriter::JournalWriter() : thread_([this] { run(); }) {}

JournalWriter::~JournalWriter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

void JournalWriter::wake(std::shared_ptr<OutputJournal> journal) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(journal));
    }
    ready_.notify_one();
}

void JournalWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        auto journals = std::exchange(waiting_, {});
        lock.unlock();
        for (const auto& j : journals) {
            if (auto written = j->flush(); !written) {
                log::get("veskd::sessions")->warn("a session's output will not outlive a killed daemon: {}",
                                                  written.error().report());
            }
        }
        lock.lock();
    }
}

}  // namespace vesk::daemon
