#pragma once
// Terminal holders, for sessions that outlive the daemon
// (`persistent_sessions = true`): a small process per session, `veskd
// --hold SOCKET PID`, keeps the terminal's master side (and the program's
// exit descriptor) open and hands duplicates of them to a daemon that
// connects to its Unix socket (<runtime>/holders/<session id>.sock, in a
// 0700 folder). The daemon still reads and writes the terminal itself; a new
// daemon takes it back after a restart.
//
// Each daemon keeps a link to each holder open: the holder's end of it
// closing means the holder is gone (the daemon ends the session), the
// daemon's end closing means the daemon is gone (the holder waits for the
// next). Requests on a link, one line each: "take" (answered with the pid
// as text and the descriptors attached) and "end" (the holder lets go and
// exits). Unasked, a holder says one line, "started", on the link to the
// daemon that started it, once it runs.

#include <chrono>
#include <filesystem>
#include <optional>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace vesk::daemon {

// The holders' folder, created private when missing.
Result<std::filesystem::path> holder_dir();
std::filesystem::path holder_socket(const std::filesystem::path& dir, const Uuid& id);

// Starts the holder of session `id`'s terminal `master_fd`, whose program is
// `pid` with the exit descriptor `exit_fd` (-1: none); the caller keeps its
// own descriptors. Gives the caller's end of the link.
Result<int> start_holder(const std::filesystem::path& dir, const Uuid& id, int master_fd, int exit_fd, int pid);

struct HeldTerminal {
    int master_fd = -1;  // the caller's own, like the rest
    int exit_fd = -1;    // -1 when the holder has none
    int pid = 0;
    int link = -1;
};

// The terminal the holder of `id` keeps, or nothing when no holder answers
// (its stale socket is then removed).
std::optional<HeldTerminal> take_held_terminal(const std::filesystem::path& dir, const Uuid& id);

// Waits on the link `start_holder` gave for the holder to say it runs (it
// has the descriptors from its start, but a daemon that leaves before it
// runs could leave the next one waiting for its answer in vain). False when
// the holder ended or the deadline passed first.
bool await_holder_start(int link, std::chrono::steady_clock::time_point deadline);

// Tells the holder at the other end of `link` to end, and closes the link.
void end_holder(int link);
// The same for whatever holder of `id` listens in `dir`.
void end_holder(const std::filesystem::path& dir, const Uuid& id);

// The holder's own program: `veskd --hold SOCKET PID` with the terminal on
// descriptor 3, its listening socket on 4, the link to the daemon that
// started it on 5 and the program's exit descriptor on 6 when there is one.
// Gives the exit status.
int run_holder(int argc, char** argv);

}  // namespace vesk::daemon
