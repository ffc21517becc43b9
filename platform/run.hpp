#pragma once
// Running a program to its end: an argument list (no shell), a working
// folder, extra environment, a time limit and caps on what it prints. The
// program runs in a process group of its own, so that a time limit or a
// cancel ends everything it started: TERM first, KILL after a grace period.
// With `own_session`, that group leads a session of its own.

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vesk::platform {

// A program's standard input kept open while it runs: what is written goes
// to the program in order, until `close` (then, once written, the program
// reads its end). Written from any thread.
class InputChannel {
public:
    void write(std::string_view text);
    void close();
    // For the run: what is waiting, and whether nothing more will come.
    std::string take();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::string pending_;
    bool closed_ = false;
};

struct RunOptions {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH
    std::filesystem::path working_dir;
    std::map<std::string, std::string> env;  // set over the daemon's own
    std::vector<std::string> unset_env;      // of the daemon's own, left out
    std::optional<std::chrono::milliseconds> time_limit;
    std::chrono::milliseconds kill_grace = std::chrono::seconds(3);
    // Kept of each stream; the rest is read and dropped.
    std::size_t max_output_bytes = 16 * 1024 * 1024;
    // Standard error goes into `out` (in order with standard output).
    bool merge_stderr = false;
    std::stop_token stop;  // a stop request ends the program as a time limit does
    // Written to the program's standard input, which then closes (none: it
    // reads /dev/null).
    std::optional<std::string> input;
    // When set, standard input stays open after `input` and takes what the
    // channel is given, until it closes.
    std::shared_ptr<InputChannel> input_channel;
    // When set, the program's output is handed over line by line (without
    // the newline; a last unterminated line at the end) as it comes, and not
    // kept in the outcome. `from_stderr` tells the stream.
    std::function<void(bool from_stderr, std::string_view line)> on_line;
    // The program starts a session of its own, as cron starts a job: it then
    // shares no scheduling group with us (the kernel shares the processor
    // out by session first), so a flood of such programs does not slow our
    // own threads, and what it leaves behind is reaped as an orphan.
    bool own_session = false;
};

struct RunOutcome {
    std::optional<int> exit_code;  // none when a signal ended it
    std::optional<int> signal;
    std::string out;
    std::string err;
    bool timed_out = false;
    bool cancelled = false;
    bool truncated = false;  // a stream passed max_output_bytes
    int pid = 0;

    bool succeeded() const { return exit_code == 0; }
};

// Fails only when the program could not be started.
Result<RunOutcome> run_program(const RunOptions& options);

// What a started program gets in its default state even where we ignore it
// (the daemon ignores SIGPIPE and SIGXFSZ): programs expect to be ended by them.
inline constexpr std::array<int, 7> signals_reset_for_programs{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGCHLD};

// Starts a program that outlives us: a session of its own (no signal of our
// process group reaches it), standard streams on /dev/null, an empty signal
// mask, and of our descriptors only `descriptors`, as 3, 4, … in that
// order. Not waited for: it is our child until we end, so our reaping
// takes it. Gives its pid.
Result<int> start_detached(const std::vector<std::string>& argv, const std::vector<int>& descriptors);

}  // namespace vesk::platform

namespace vesk::platform {

// Starts a program that is meant to outlive us: a session of its own,
// standard streams on /dev/null, no inherited descriptors beyond them, no
// blocked signals. Not waited for; the caller owns the pid.
Result<int> spawn_detached(const std::vector<std::string>& argv);

}  // namespace vesk::platform
