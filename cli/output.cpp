#include "cli/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vesk::cli::exchange {

namespace {

std::atomic<int> first_stdout_error{0};

void note_stdout_error(int error) {
    int none = 0;
    first_stdout_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// Pipes and sockets are the outputs whose reader can go while we run.
bool stdout_has_reader_end() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// No events asked for: an error (a pipe without readers) and a hangup (a
// socket closed both ways) are reported all the same, and a half-closed
// socket or a full pipe is not.
bool reader_gone_event(short revents) { return (revents & (POLLERR | POLLHUP)) != 0; }

}  // namespace

// Written around the standard stream: through its buffer, a table longer
// than the buffer went out in several writes.
void print_out(std::string_view text) {
    if (std::fflush(stdout) != 0) note_stdout_error(errno);
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // Kept for the end of the run: a result that went nowhere is no success.
        if (n < 0) return note_stdout_error(errno);
        if (n == 0) return note_stdout_error(EIO);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int stdout_failure() {
    if (std::fflush(stdout) != 0) note_stdout_error(errno);
    if (std::ferror(stdout)) note_stdout_error(EIO);
    return first_stdout_error.load();
}

Error stdout_failure_error(int error) { return Error(std::strerror(error)).wrap("writing standard output"); }

Error reader_gone_error() {
    ::raise(SIGPIPE);
    note_stdout_error(EPIPE);
    return stdout_failure_error(EPIPE);
}

bool reader_gone_within(std::chrono::milliseconds interval) {
    if (!stdout_has_reader_end()) {
        std::this_thread::sleep_for(interval);
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + interval;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd out{.fd = STDOUT_FILENO, .events = 0, .revents = 0};
        int ready = ::poll(&out, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) return reader_gone_event(out.revents);
        if (ready == 0 || errno != EINTR) return false;
    }
}

ReaderWatch::ReaderWatch(std::function<void()> on_gone) {
    if (!stdout_has_reader_end()) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    stop_read_ = ends[0];
    stop_write_ = ends[1];
    thread_ = std::thread([this, on_gone = std::move(on_gone)]() mutable { watch(std::move(on_gone)); });
}

ReaderWatch::~ReaderWatch() {
    if (thread_.joinable()) {
        ::close(stop_write_);  // the watching poll sees the hangup and ends
        thread_.join();
    }
    if (stop_read_ >= 0) ::close(stop_read_);
}

void ReaderWatch::watch(std::function<void()> on_gone) {
    for (;;) {
        pollfd fds[2] = {{.fd = STDOUT_FILENO, .events = 0, .revents = 0},
                         {.fd = stop_read_, .events = POLLIN, .revents = 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) != 0) return;
        if (reader_gone_event(fds[0].revents)) {
            gone_ = true;
            on_gone();
            return;
        }
    }
}

}  // namespace vesk::cli::exchange
