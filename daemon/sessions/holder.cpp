#include "daemon/sessions/holder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "daemon/projects/files.hpp"
#include "platform/dirs.hpp"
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
// What a holder says unasked, once, to the daemon that started it.
constexpr std::string_view started_line = "started\n";

Result<sockaddr_un> address_of(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return fail(fmt::format("socket path too long: {}", path.string()));
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    return addr;
}

int connect_to(const fs::path& path) {
    auto addr = address_of(path);
    if (!addr) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        ::close(fd);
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

// Whether the process at the other end of `fd` is of our user and runs our
// own program: a daemon and its holders speak only to each other, never to
// another program of the user that found the socket.
bool peer_is_ours(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return false;
    auto mine = own_program();
    char theirs[4096];
    auto n = ::readlink(fmt::format("/proc/{}/exe", peer.pid).c_str(), theirs, sizeof theirs - 1);
    if (!mine || n <= 0) return false;
    return program_path(*mine) == program_path(std::string(theirs, static_cast<std::size_t>(n)));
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

Result<int> start_holder(const fs::path& dir, const Uuid& id, int master_fd, int exit_fd, int pid) {
    VESK_TRY(auto self, own_program());
    auto path = holder_socket(dir, id);
    VESK_TRY(auto addr, address_of(path));
    // Listening before the holder starts: a daemon may connect at once.
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return fail(fmt::format("a socket for the terminal holder: {}", std::strerror(errno)));
    ::unlink(path.c_str());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), private_file_mode) != 0 || ::listen(listener, holder_backlog) != 0) {
        auto err = fail(fmt::format("listening on {}: {}", path.string(), std::strerror(errno)));
        ::close(listener);
        ::unlink(path.c_str());
        return err;
    }
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
        auto err = fail(fmt::format("a link to the terminal holder: {}", std::strerror(errno)));
        ::close(listener);
        ::unlink(path.c_str());
        return err;
    }
    std::vector<int> kept = {master_fd, listener, link[1]};
    if (exit_fd >= 0) kept.push_back(exit_fd);
    auto started = platform::start_detached({self, "--hold", path.string(), std::to_string(pid)}, kept);
    ::close(listener);
    ::close(link[1]);
    if (!started) {
        ::close(link[0]);
        ::unlink(path.c_str());
        return fail(std::move(started.error()).wrap("starting the terminal holder"));
    }
    return link[0];
}

std::optional<HeldTerminal> take_held_terminal(const fs::path& dir, const Uuid& id) {
    auto path = holder_socket(dir, id);
    int fd = connect_to(path);
    if (fd >= 0 && !peer_is_ours(fd)) {
        // Another program in the holder's place: it is not asked for
        // anything, and what it would name is never believed.
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // Nobody (of ours) listens: the holder is gone.
        std::error_code ec;
        fs::remove(path, ec);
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
    if (held.master_fd >= 0 && held.pid > 0) {
        timeval none{};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        return held;
    }
    for (int d : {held.master_fd, held.exit_fd}) {
        if (d >= 0) ::close(d);
    }
    // The session is taken for ended: its holder must not linger.
    end_holder(fd);
    return std::nullopt;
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

void end_holder(const fs::path& dir, const Uuid& id) {
    int fd = connect_to(holder_socket(dir, id));
    if (fd < 0) return;
    if (!peer_is_ours(fd)) return (void)::close(fd);
    end_holder(fd);
}

int run_holder(int argc, char** argv) {
    if (argc != 4) return 2;
    const fs::path socket_path = argv[2];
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
    for (;;) {
        std::vector<pollfd> watched = {{held_listener, POLLIN, 0}};
        for (const auto& l : links) watched.push_back({l.fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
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
                    ::unlink(socket_path.c_str());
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
