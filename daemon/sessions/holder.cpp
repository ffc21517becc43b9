#include "daemon/sessions/holder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "daemon/projects/files.hpp"
#include "platform/dirs.hpp"
#include "platform/processes.hpp"
#include "platform/pty.hpp"
#include "platform/run.hpp"

namespace vesk::daemon {
namespace {

namespace fs = std::filesystem;

// Where the holder finds what it keeps.
constexpr int held_master = 3;
constexpr int held_listener = 4;
constexpr int held_link = 5;
constexpr int held_exit = 6;
constexpr int holder_backlog = 8;
// How long a daemon waits for a holder to answer "take" (a stopped or wedged
// holder must not hold up the daemon's start).
constexpr int take_timeout_ms = 10000;
constexpr std::size_t max_request_bytes = 64;
constexpr const char* socket_suffix = ".sock";
// A program that ended while no daemon held its link is kept this long for
// the next daemon to take its terminal and exit status (a restart or an
// upgrade); past it, nothing would ever end the holder.
constexpr std::chrono::seconds ended_alone_grace{60};
// What a holder says unasked, once, to the daemon that started it.
constexpr std::string_view started_line = "started\n";

constexpr std::string_view place_header = "vesk-holder 1";
constexpr std::string_view abstract_prefix = "vesk-holder-";
constexpr std::size_t name_random_bytes = 16;
// Tries at a fresh name when one is taken (only by chance: the names are random).
constexpr int bind_tries = 4;

struct Address {
    sockaddr_un addr{};
    socklen_t length = 0;
};

Result<Address> address_of(const fs::path& path) {
    Address out;
    out.addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof out.addr.sun_path) return fail(fmt::format("socket path too long: {}", path.string()));
    std::memcpy(out.addr.sun_path, path.c_str(), path.native().size());
    out.length = sizeof out.addr;
    return out;
}

// A name in the abstract namespace: a leading NUL, then the name's bytes
// alone (the length tells where it ends).
Result<Address> abstract_address(std::string_view name) {
    Address out;
    out.addr.sun_family = AF_UNIX;
    if (name.empty() || name.size() + 1 > sizeof out.addr.sun_path) return fail(fmt::format("a bad holder name: {}", name));
    std::memcpy(out.addr.sun_path + 1, name.data(), name.size());
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return out;
}

Result<Address> address_of(const HolderPlace& place) {
    return place.name.empty() ? address_of(place.path) : abstract_address(place.name);
}

Result<std::string> random_name() {
    unsigned char bytes[name_random_bytes];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return fail(fmt::format("a name for the terminal holder: {}", std::strerror(errno)));
    }
    std::string out(abstract_prefix);
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

int connect_to(const HolderPlace& place) {
    auto addr = address_of(place);
    if (!addr) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr->addr), addr->length) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void send_line(int fd, std::string_view line) {
    [[maybe_unused]] auto n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

Result<std::string> own_program() {
    char self[4096];
    auto n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return fail("cannot find the veskd program");
    return std::string(self, static_cast<std::size_t>(n));
}

// A program's path without the mark the system adds once the file was
// replaced (a daemon updated in place still speaks to its old holders).
std::string program_path(std::string path) {
    constexpr std::string_view replaced = " (deleted)";
    if (path.ends_with(replaced)) path.resize(path.size() - replaced.size());
    return path;
}

bool runs_our_program(int pid) {
    auto mine = own_program();
    char theirs[4096];
    auto n = ::readlink(fmt::format("/proc/{}/exe", pid).c_str(), theirs, sizeof theirs - 1);
    if (!mine || n <= 0) return false;
    return program_path(*mine) == program_path(std::string(theirs, static_cast<std::size_t>(n)));
}

// Whether the process at the other end of `fd` is of our user and runs our
// own program (and, when `pid` is not 0, is that process): a daemon and its
// holders speak only to each other, never to another program of the user
// that found the socket.
bool peer_is_ours(int fd, int pid = 0) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return false;
    if (pid != 0 && peer.pid != pid) return false;
    return runs_our_program(peer.pid);
}

// An older daemon's holder, found by the arguments it was started with.
int holder_started_for(const fs::path& socket_path) {
    for (const auto& p : platform::list_processes()) {
        if (p.uid != ::getuid() || p.args.size() != 4 || p.args[1] != "--hold" || p.args[2] != socket_path.string()) {
            continue;
        }
        if (runs_our_program(static_cast<int>(p.pid))) return static_cast<int>(p.pid);
    }
    return 0;
}

// --- the holder's side ---

// The pid as text, with the terminal (and the exit descriptor) attached.
void send_terminal(int fd, int pid, bool has_exit) {
    auto text = std::to_string(pid);
    iovec io{text.data(), text.size()};
    int fds[2] = {held_master, held_exit};
    std::size_t count = has_exit ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(cm), fds, count * sizeof(int));
    [[maybe_unused]] auto n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
}

struct Link {
    int fd;
    std::string pending;
};

}  // namespace

Result<fs::path> holder_dir() {
    VESK_TRY(auto runtime, platform::runtime_dir());
    auto dir = runtime / "holders";
    VESK_TRY_STATUS(ensure_private_dir(runtime));
    VESK_TRY_STATUS(ensure_private_dir(dir));
    return dir;
}

fs::path holder_socket(const fs::path& dir, const Uuid& id) { return dir / (id.to_string() + socket_suffix); }

std::string HolderPlace::text() const {
    return fmt::format("{}\n{}\n{} {}\n", place_header, name, pid, start_time);
}

std::optional<HolderPlace> HolderPlace::read(std::string_view text) {
    auto next_line = [&text]() -> std::optional<std::string_view> {
        auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        auto line = text.substr(0, end);
        text.remove_prefix(end + 1);
        return line;
    };
    auto header = next_line();
    auto name = next_line();
    auto numbers = next_line();
    if (!header || *header != place_header || !name || !name->starts_with(abstract_prefix) || !numbers) return std::nullopt;
    HolderPlace out{.name = std::string(*name)};
    unsigned long long start = 0;
    if (std::sscanf(std::string(*numbers).c_str(), "%d %llu", &out.pid, &start) != 2 || out.pid <= 0) return std::nullopt;
    out.start_time = start;
    if (!abstract_address(out.name)) return std::nullopt;
    return out;
}

Result<StartedHolder> start_holder(const Uuid& id, int master_fd, int exit_fd, int pid) {
    VESK_TRY(auto self, own_program());
    // Listening before the holder starts: a daemon may connect at once.
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return fail(fmt::format("a socket for the terminal holder: {}", std::strerror(errno)));
    StartedHolder out;
    Status bound = fail("no free name for the terminal holder");
    for (int attempt = 0; attempt < bind_tries && !bound; ++attempt) {
        auto name = random_name();
        if (!name) {
            bound = fail(std::move(name.error()));
            break;
        }
        auto addr = abstract_address(*name);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr->addr), addr->length) == 0) {
            out.place.name = std::move(*name);
            bound = {};
        } else if (errno != EADDRINUSE) {
            bound = fail(fmt::format("binding the terminal holder's socket: {}", std::strerror(errno)));
            break;
        }
    }
    if (bound && ::listen(listener, holder_backlog) != 0) {
        bound = fail(fmt::format("listening for the terminal holder: {}", std::strerror(errno)));
    }
    if (!bound) {
        ::close(listener);
        return fail(std::move(bound.error()));
    }
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
        auto err = fail(fmt::format("a link to the terminal holder: {}", std::strerror(errno)));
        ::close(listener);
        return err;
    }
    std::vector<int> kept = {master_fd, listener, link[1]};
    if (exit_fd >= 0) kept.push_back(exit_fd);
    auto started = platform::start_detached({self, "--hold", id.to_string(), std::to_string(pid)}, kept);
    ::close(listener);
    ::close(link[1]);
    if (!started) {
        ::close(link[0]);
        return fail(std::move(started.error()).wrap("starting the terminal holder"));
    }
    // Forked already: its start time is there before its program runs.
    auto start = platform::process_start(*started);
    out.place.pid = *started;
    out.place.start_time = start ? start->start_time : 0;
    out.link = link[0];
    return out;
}

std::optional<HeldTerminal> take_held_terminal(const HolderPlace& place) {
    int fd = connect_to(place);
    bool refused = fd < 0 && errno == ECONNREFUSED;
    if (fd >= 0 && !peer_is_ours(fd, place.pid)) {
        // Another program in the holder's place: it is not asked for
        // anything, and what it would name is never believed.
        ::close(fd);
        fd = -1;
        refused = true;
    }
    if (fd < 0) {
        // A socket file of ours that nobody (of ours) listens on is stale.
        if (refused && !place.path.empty()) {
            std::error_code ec;
            fs::remove(place.path, ec);
        }
        return std::nullopt;
    }
    timeval limit{.tv_sec = take_timeout_ms / 1000, .tv_usec = (take_timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    send_line(fd, "take\n");
    char text[32] = {};
    iovec io{text, sizeof text - 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    HeldTerminal held{.link = fd};
    ssize_t got;
    do {
        got = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
            if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
            int fds[2] = {-1, -1};
            auto count = std::min<std::size_t>((cm->cmsg_len - CMSG_LEN(0)) / sizeof(int), 2);
            std::memcpy(fds, CMSG_DATA(cm), count * sizeof(int));
            held.master_fd = fds[0];
            held.exit_fd = fds[1];
        }
        held.pid = std::atoi(text);
    }
    if (got < 0) {
        // No answer in time (a holder stopped or wedged): it is left as it
        // is, and may be asked again.
        ::close(fd);
        return std::nullopt;
    }
    if (held.master_fd >= 0 && held.pid > 0) {
        timeval none{};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        return held;
    }
    for (int d : {held.master_fd, held.exit_fd}) {
        if (d >= 0) ::close(d);
    }
    // It answered without a terminal: the session is taken for ended, and
    // its holder must not linger.
    end_holder(fd);
    return std::nullopt;
}

HolderState holder_state(HolderPlace& place) {
    if (place.pid == 0 && !place.path.empty()) {
        place.pid = holder_started_for(place.path);
        auto start = place.pid ? platform::process_start(place.pid) : std::nullopt;
        place.start_time = start ? start->start_time : 0;
    }
    if (place.pid <= 0) return HolderState::gone;
    auto now = platform::process_start(place.pid);
    if (!now || now->state == 'Z' || now->state == 'X' || now->start_time != place.start_time) return HolderState::gone;
    return now->state == 'T' || now->state == 't' ? HolderState::stopped : HolderState::runs;
}

bool await_holder_start(int link, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{link, POLLIN, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[max_request_bytes];
        auto got = ::recv(link, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Nothing but the start line comes unasked; an end means the holder died.
        return got > 0;
    }
}

void end_holder(int link) {
    if (link < 0) return;
    send_line(link, "end\n");
    ::close(link);
}

int run_holder(int argc, char** argv) {
    if (argc != 4) return 2;
    // A socket file to remove at the end only for an older daemon's holder;
    // a name in the abstract namespace goes with the socket.
    const fs::path socket_path = std::string_view(argv[2]).starts_with('/') ? fs::path(argv[2]) : fs::path();
    const int pid = std::atoi(argv[3]);
    const bool has_exit = ::fcntl(held_exit, F_GETFD) >= 0;
    for (int fd : {held_master, held_listener, held_link}) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return 2;
    }
    if (has_exit) ::fcntl(held_exit, F_SETFD, FD_CLOEXEC);
    // Listening again makes the socket's credentials ours (they were the
    // daemon's, which made it): a daemon connecting checks that it reached
    // a holder of its own program, not whatever took the socket's place.
    if (::listen(held_listener, holder_backlog) != 0) return 2;
    // The daemon that started us may be stopping already: it waits for this
    // line, so that it never leaves before we run (a slow start would leave
    // the next daemon's "take" unanswered past its patience).
    send_line(held_link, started_line);
    std::vector<Link> links = {{held_link, {}}};
    // The program is not our child: its end is watched through a pidfd.
    const int exit_watch = has_exit ? held_exit : platform::open_exit_watch(pid);
    bool program_ended = false;
    // When the holder was last left with an ended program and no daemon.
    bool alone = false;
    std::chrono::steady_clock::time_point alone_since{};
    for (;;) {
        std::vector<pollfd> watched = {{held_listener, POLLIN, 0}};
        for (const auto& l : links) watched.push_back({l.fd, POLLIN, 0});
        const bool watch_exit = !program_ended && exit_watch >= 0;
        if (watch_exit) watched.push_back({exit_watch, POLLIN, 0});
        int timeout_ms = -1;
        if (program_ended && links.empty()) {
            auto now = std::chrono::steady_clock::now();
            if (!alone) alone_since = now;
            alone = true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(alone_since + ended_alone_grace - now);
            if (left.count() <= 0) {
                if (!socket_path.empty()) ::unlink(socket_path.c_str());
                return 0;
            }
            timeout_ms = static_cast<int>(left.count());
        } else {
            alone = false;
        }
        int ready = ::poll(watched.data(), watched.size(), timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (ready == 0) continue;
        if (watch_exit && watched.back().revents != 0) program_ended = true;
        // `watched` has a row for each link polled, and only for those: a
        // link accepted below is read from the next poll on.
        for (std::size_t i = links.size(); i-- > 0;) {
            if (watched[i + 1].revents == 0) continue;
            auto& link = links[i];
            char buffer[max_request_bytes];
            auto got = ::recv(link.fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            bool gone = got <= 0;
            if (!gone) link.pending.append(buffer, static_cast<std::size_t>(got));
            for (auto end = link.pending.find('\n'); !gone && end != std::string::npos; end = link.pending.find('\n')) {
                auto request = link.pending.substr(0, end);
                link.pending.erase(0, end + 1);
                if (request == "take") send_terminal(link.fd, pid, has_exit);
                if (request == "end") {
                    if (!socket_path.empty()) ::unlink(socket_path.c_str());
                    return 0;
                }
            }
            // A daemon that went away (or talks nonsense): wait for the next.
            if (gone || link.pending.size() > max_request_bytes) {
                ::close(link.fd);
                links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (watched[0].revents & POLLIN) {
            int fd = ::accept4(held_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && peer_is_ours(fd)) links.push_back({fd, {}});
            else if (fd >= 0) ::close(fd);
        }
    }
}

}  // namespace vesk::daemon
