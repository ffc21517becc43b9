#pragma once
// Helpers for tests that drive real programs and sockets on loopback.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::testing {

// A file's whole bytes; empty when it cannot be read (the test then says
// what it expected of them).
std::string slurp(const std::filesystem::path& path);
// Writes `bytes` as the whole of `path`.
void spit(const std::filesystem::path& path, std::string_view bytes);

// Every regular file below `root` whose bytes hold `needle`. Read in pieces:
// a daemon's folders hold links to its (large) program.
std::vector<std::filesystem::path> files_holding(const std::filesystem::path& root, std::string_view needle);

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

// A fresh directory removed with everything in it when the value goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program path
    // Variables set on top of (or, with a null value, removed from) our environment.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::string> stdin_text;  // written then closed; otherwise /dev/null
    // A session of its own (and so its own process group), as a daemon runs
    // apart from the programs that talk to it; otherwise a process group of
    // its own in ours.
    bool own_session = false;
};

struct ChildOutput {
    int exit_code = -1;  // 128 + signal when killed by one
    std::string stdout_text;
    std::string stderr_text;
};

// A child process with its standard output and error captured. Killed (and
// reaped) when the value goes away, so no test leaves a program behind.
class Child {
public:
    explicit Child(const SpawnOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return pid_; }
    // Reads standard error until `done` holds for what came so far; false
    // when the stream ended or `timeout` passed first. What was read stays
    // part of the output `wait` returns.
    bool wait_for_error_text(const std::function<bool(std::string_view)>& done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool error_text_ended() const { return early_stderr_ended_; }
    // Waits for exit, reading both streams; kills the child after `timeout`.
    ChildOutput wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void terminate();  // SIGTERM
    void signal(int signal_number);

private:
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    std::string early_stderr_;
    bool early_stderr_ended_ = false;
};

// A pids cgroup holding one process, with room for `room` more threads or
// processes; empty where the controller cannot be written here. The process
// goes back to the parent group with the value.
class PidsLimit {
public:
    PidsLimit(int pid, int room);
    ~PidsLimit();
    PidsLimit(const PidsLimit&) = delete;
    PidsLimit& operator=(const PidsLimit&) = delete;
    explicit operator bool() const { return !dir_.empty(); }
    // Lets the group's processes start threads and processes again.
    void lift();

private:
    std::filesystem::path dir_;
};

// A session bus configuration like the system's, written to `dir`/bus.conf,
// whose bus listens in `dir`: the system's listens in /tmp whatever TMPDIR
// says, and a bus ended by SIGKILL leaves its socket behind. Its path.
std::filesystem::path write_session_bus_config(const std::filesystem::path& dir);

// Runs a program to completion.
ChildOutput run(const SpawnOptions& options, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// True once something accepts connections on 127.0.0.1:port. The default
// patience covers an instrumented build's start on a loaded machine (an
// address-sanitized veskd alone takes seconds to load).
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The path of a program built next to the test binaries (set by CMake).
std::filesystem::path built_program(const std::string& name);

}  // namespace vesk::testing
