#include "daemon/ssh/askpass.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "util/threads.hpp"

namespace vesk::daemon::ssh {
namespace {

constexpr std::size_t max_prompt_bytes = 4096;
constexpr int client_read_timeout_ms = 5000;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Up to the first newline (or the end), with a deadline per read.
std::optional<std::string> read_line(int fd) {
    std::string out;
    char buf[512];
    while (out.size() < max_prompt_bytes) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, client_read_timeout_ms) <= 0) return std::nullopt;
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
    }
    return std::nullopt;
}

void wipe(std::optional<std::string>& secret) {
    if (secret) std::fill(secret->begin(), secret->end(), '\0');
    secret.reset();
}

}  // namespace

PromptKind prompt_kind(std::string_view prompt) {
    auto text = lower(prompt);
    if (text.find("passphrase") != std::string::npos) return PromptKind::passphrase;
    if (text.find("password") != std::string::npos) return PromptKind::password;
    return PromptKind::other;
}

Result<std::unique_ptr<AskpassServer>> AskpassServer::start(const std::filesystem::path& socket_path,
                                                            AskpassSecrets secrets) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto text = socket_path.string();
    if (text.size() >= sizeof address.sun_path) return fail(fmt::format("socket path too long: {}", text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fmt::format("askpass socket: {}", std::strerror(errno)));
    ::unlink(text.c_str());
    // The daemon's umask (077) leaves the socket to its user alone.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        auto error = fmt::format("askpass socket {}: {}", text, std::strerror(errno));
        ::close(fd);
        return fail(error);
    }
    int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        ::close(fd);
        return fail(fmt::format("askpass stop event: {}", std::strerror(errno)));
    }
    std::unique_ptr<AskpassServer> server(new AskpassServer(socket_path, fd, stop, std::move(secrets)));
    auto thread = start_thread([s = server.get()] { s->serve(); });
    if (!thread) return fail(thread.error().wrap("askpass"));
    server->thread_ = std::move(*thread);
    return server;
}

AskpassServer::AskpassServer(std::filesystem::path path, int listen_fd, int stop_fd, AskpassSecrets secrets)
    : path_(std::move(path)), listen_fd_(listen_fd), stop_fd_(stop_fd), secrets_(std::move(secrets)) {}

AskpassServer::~AskpassServer() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(stop_fd_);
    ::unlink(path_.c_str());
    wipe(secrets_.password);
    wipe(secrets_.passphrase);
}

void AskpassServer::serve() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

void AskpassServer::answer_below(int ssh_pid) {
    {
        std::lock_guard lock(mutex_);
        ssh_pid_ = ssh_pid;
    }
    ssh_known_.notify_all();
}

bool AskpassServer::asked_from_below(int pid) {
    std::unique_lock lock(mutex_);
    if (!ssh_known_.wait_for(lock, std::chrono::milliseconds(client_read_timeout_ms), [&] { return ssh_pid_ != 0; })) {
        return false;
    }
    return is_descendant(pid, ssh_pid_);
}

// Another process of the daemon's user could ask too (the socket's path is
// in ssh's environment, which its children inherit, and in every listing of
// the folder): only ssh's own helper is answered, and each secret once, as
// ssh asks for it once; a wrong one is not worth asking again.
void AskpassServer::answer(int client) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return;
    if (!asked_from_below(peer.pid)) return;
    auto prompt = read_line(client);
    if (!prompt) return;
    std::optional<std::string>* secret = nullptr;
    switch (prompt_kind(*prompt)) {
        case PromptKind::password:
            secret = &secrets_.password;
            break;
        case PromptKind::passphrase:
            secret = &secrets_.passphrase;
            break;
        case PromptKind::other:
            break;
    }
    if (!secret || !*secret) return;
    write_all(client, **secret);
    wipe(*secret);
}

bool is_descendant(int pid, int ancestor) {
    // A chain of parents is short; the bound stops a loop on a racing reuse.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        std::ifstream in(fmt::format("/proc/{}/stat", pid));
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        auto close = stat.rfind(')');
        if (close == std::string::npos) return false;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return false;
        if (parent == ancestor) return true;
        pid = parent;
    }
    return false;
}

bool started_as_askpass(const char* argv0) {
    if (!argv0) return false;
    return std::filesystem::path(argv0).filename() == askpass_program_name;
}

int askpass_main(int argc, char** argv) {
    const char* socket_path = std::getenv(askpass_socket_env);
    if (!socket_path || argc < 2) return 1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(socket_path) >= sizeof address.sun_path) return 1;
    std::strcpy(address.sun_path, socket_path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    std::string prompt = argv[1];
    std::replace(prompt.begin(), prompt.end(), '\n', ' ');
    prompt += '\n';
    if (!write_all(fd, prompt)) return 1;
    ::shutdown(fd, SHUT_WR);
    std::string secret;
    char buf[512];
    while (true) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        secret.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (secret.empty()) return 1;
    secret += '\n';
    std::string_view out = secret;
    while (!out.empty()) {
        auto n = ::write(STDOUT_FILENO, out.data(), out.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        out.remove_prefix(static_cast<std::size_t>(n));
    }
    std::fill(secret.begin(), secret.end(), '\0');
    return 0;
}

}  // namespace vesk::daemon::ssh
