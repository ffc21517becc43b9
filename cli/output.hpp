#pragma once
// Every command's standard output, and whether any of it went nowhere: a
// run whose results could not be written out does not succeed.

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "util/error.hpp"

namespace vesk::cli::exchange {

// A whole result in one write (a long table too), after anything buffered.
// A failed write is kept for stdout_failure.
void print_out(std::string_view text);

// The errno of the first write to standard output that failed (through
// print_out or the stream), 0 while none did.
int stdout_failure();

// "writing standard output" over the system's text for `error`.
Error stdout_failure_error(int error);

// What a write to standard output meets once its reader has gone: SIGPIPE,
// which ends the program quietly as for any other write there, or, where
// the caller ignores that signal, EPIPE, kept as the run's write failure.
Error reader_gone_error();

// Waits `interval`, or less when standard output's reader goes away
// meanwhile (a pipe or socket whose other end was closed); whether it has.
bool reader_gone_within(std::chrono::milliseconds interval);

// A command that waits on the daemon without writing would not see a
// `head` that has had its lines go away until its next output, which may
// never come: this watches standard output from a thread of its own and
// calls `on_gone` there once its reader has gone. Only a pipe or a socket
// has a reader that can go; a terminal's hangup is a signal of its own.
class ReaderWatch {
public:
    explicit ReaderWatch(std::function<void()> on_gone);
    ~ReaderWatch();
    ReaderWatch(const ReaderWatch&) = delete;
    ReaderWatch& operator=(const ReaderWatch&) = delete;

    bool gone() const { return gone_.load(); }

private:
    void watch(std::function<void()> on_gone);

    std::atomic<bool> gone_{false};
    int stop_read_ = -1;
    int stop_write_ = -1;
    std::thread thread_;
};

}  // namespace vesk::cli::exchange
