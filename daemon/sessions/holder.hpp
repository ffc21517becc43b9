#pragma once
// Terminal holders, for sessions that outlive the daemon
// (`persistent_sessions = true`): a small process per session, `veskd
// --hold ID PID`, keeps the terminal's master side (and the program's
// exit descriptor) open and hands duplicates of them to a daemon that
// connects to its Unix socket. The daemon still reads and writes the
// terminal itself; a new daemon takes it back after a restart.
//
// A holder listens under a random name in the abstract socket namespace:
// there is no file another program of the user could rename or remove, and
// the name, the holder's pid and its start time are kept in the daemon's
// own data (`HolderPlace`). Holders an older daemon started listen on
// <runtime>/holders/<session id>.sock and are still found there. Daemon and
// holder speak only to each other: each side checks the other's
// credentials (SO_PEERCRED: our user, our program, and for the daemon the
// holder's own pid).
//
// Each daemon keeps a link to each holder open: the holder's end of it
// closing means the holder is gone (the daemon ends the session), the
// daemon's end closing means the daemon is gone (the holder waits for the
// next). Requests on a link, one line each: "take" (answered with the pid
// as text and the descriptors attached) and "end" (the holder lets go and
// exits). Unasked, a holder says one line, "started", on the link to the
// daemon that started it, once it runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace vesk::daemon {

// The folder of the holders older daemons started, created private when
// missing.
Result<std::filesystem::path> holder_dir();
std::filesystem::path holder_socket(const std::filesystem::path& dir, const Uuid& id);

// Where a holder listens, and who it is.
struct HolderPlace {
    std::string name;              // in the abstract namespace; empty for a socket file
    std::filesystem::path path;    // the socket file of a holder an older daemon started
    int pid = 0;                   // 0 while not known
    std::uint64_t start_time = 0;  // as /proc shows it: tells a reused pid apart

    // Its saved form, and back (nothing for a damaged text).
    std::string text() const;
    static std::optional<HolderPlace> read(std::string_view text);
};

struct StartedHolder {
    int link = -1;  // the caller's end of the link
    HolderPlace place;
};

// Starts the holder of session `id`'s terminal `master_fd`, whose program is
// `pid` with the exit descriptor `exit_fd` (-1: none); the caller keeps its
// own descriptors.
Result<StartedHolder> start_holder(const Uuid& id, int master_fd, int exit_fd, int pid);

struct HeldTerminal {
    int master_fd = -1;  // the caller's own, like the rest
    int exit_fd = -1;    // -1 when the holder has none
    int pid = 0;
    int link = -1;
};

// The terminal the holder at `place` keeps, or nothing when no holder of
// ours answers (a socket file nobody listens on is then removed).
std::optional<HeldTerminal> take_held_terminal(const HolderPlace& place);

enum class HolderState { gone, stopped, runs };
// Whether the holder at `place` still runs (its pid, with the start time
// recorded), whether or not it answers. A holder an older daemon started is
// looked for among the processes by its arguments, and `place` learns its pid.
HolderState holder_state(HolderPlace& place);

// Waits on the link `start_holder` gave for the holder to say it runs (it
// has the descriptors from its start, but a daemon that leaves before it
// runs could leave the next one waiting for its answer in vain). False when
// the holder ended or the deadline passed first.
bool await_holder_start(int link, std::chrono::steady_clock::time_point deadline);

// Tells the holder at the other end of `link` to end, and closes the link.
void end_holder(int link);

// The holder's own program: `veskd --hold ID PID` with the terminal on
// descriptor 3, its listening socket on 4, the link to the daemon that
// started it on 5 and the program's exit descriptor on 6 when there is one.
// An older daemon's holders were given the path of their socket file for
// ID, which they remove as they end. Gives the exit status.
int run_holder(int argc, char** argv);

}  // namespace vesk::daemon
