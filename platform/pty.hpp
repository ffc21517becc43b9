#pragma once
// A child program on a pseudo-terminal. The owner reads and writes the
// master side; the child sees a terminal as its standard streams and runs as
// the leader of its own session and process group.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vesk::platform {

struct PtySize {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    bool operator==(const PtySize&) const = default;
};

struct PtyOptions {
    std::vector<std::string> argv;  // argv[0] is looked up on PATH
    std::filesystem::path working_dir;
    // Set on top of (or, with a null value, removed from) our own environment.
    std::map<std::string, std::optional<std::string>> env;
    PtySize size;
    // The file mode creation mask the program starts with (ours when unset).
    std::optional<unsigned> umask;
};

class Pty {
public:
    // Starts the program; fails when the terminal cannot be made, the folder is
    // missing or the program cannot be executed.
    static Result<Pty> spawn(const PtyOptions& options);

    Pty() = default;
    Pty(Pty&& other) noexcept;
    Pty& operator=(Pty&& other) noexcept;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    // Closes the master side (the child gets SIGHUP); does not wait.
    ~Pty();

    int master_fd() const { return master_fd_; }
    int pid() const { return pid_; }

    // Hands the master side to another owner (an event loop); this value keeps
    // the child's pid only.
    int release_master();
    Status resize(PtySize size);
    // Signals the child's whole process group.
    Status signal_group(int signal_number);
    void close_master();

private:
    Pty(int master_fd, int pid) : master_fd_(master_fd), pid_(pid) {}
    int master_fd_ = -1;
    int pid_ = -1;
};

// Resizes the terminal behind a master side held elsewhere.
Status resize_terminal(int master_fd, PtySize size);

// A descriptor that turns readable when our child `pid` ends (a pidfd, so
// the exit is seen at once, whoever holds the terminal); -1 when the system
// offers none. The caller owns it.
int open_exit_watch(int pid);

// The exit code of `pid` once it has ended: the status it passed to exit, or
// 128 + the signal that ended it. Nothing while it runs (never waits).
std::optional<int> reap_exit_code(int pid);

}  // namespace vesk::platform
