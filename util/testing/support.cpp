#include "util/testing/support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "util/log.hpp"
#include "util/pipes.hpp"
#include "util/testing/slow_builds.hpp"

extern char** environ;

namespace vesk::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

[[noreturn]] void die(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::vector<std::string> child_environment(const SpawnOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) vars[name] = *value;
        else vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

bool file_holds(const std::filesystem::path& path, std::string_view needle) {
    constexpr std::size_t piece_bytes = 1 << 20;
    std::ifstream in(path, std::ios::binary);
    std::string window;
    std::vector<char> piece(piece_bytes);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        window.append(piece.data(), static_cast<std::size_t>(in.gcount()));
        if (window.find(needle) != std::string::npos) return true;
        // Keep the tail that a match across two pieces would start in.
        if (window.size() > needle.size()) window.erase(0, window.size() - needle.size());
    }
    return false;
}

}  // namespace

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::filesystem::path> files_holding(const std::filesystem::path& root, std::string_view needle) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && file_holds(it->path(), needle)) found.push_back(it->path());
    }
    return found;
}

namespace {

// Test programs running side by side each see a port as free until the
// program it is meant for binds it, seconds later for an etcd member: the
// first to pick a port holds an abstract socket named after it for the rest
// of its life, so no other test program picks it meanwhile. The kernel lets
// the name go with the process; nothing is left on disk.
bool reserved_for_this_program(std::uint16_t port) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto name = "vesk-test-port-" + std::to_string(port);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) return true;  // held until exit
    ::close(fd);
    return false;
}

}  // namespace

// Below the kernel's range for outgoing connections, so a daemon that
// restarts on its port never finds it taken by some client's socket; chosen
// at random, and reserved, so parallel tests do not pick the same one.
std::uint16_t free_loopback_port() {
    constexpr unsigned first = 20000, count = 12000;
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto port = static_cast<std::uint16_t>(first + pick() % count);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) die("socket");
        auto addr = loopback(port);
        bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free && reserved_for_this_program(port)) return port;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) die("socket");
    auto addr = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::filesystem::path write_session_bus_config(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    auto path = dir / "bus.conf";
    std::ofstream out(path);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" << dir.string() << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <standard_session_servicedirs/>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    if (!out.flush()) die("write bus.conf");
    return path;
}

TempDir::TempDir() {
    auto pattern = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) die("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // A log pointed in here (the app's core started by a test) would make
    // the folder again with its next line.
    log::let_go(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

Child::Child(const SpawnOptions& options) {
    int out[2], err[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) die("pipe");
    auto env = child_environment(options);
    std::vector<char*> argv, envp;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    bool own_session = options.own_session;
    pid_ = ::fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) {
        if (own_session) ::setsid();
        else ::setpgid(0, 0);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (options.stdin_text) {
        // All of it, unless the program ends (or closes its input) before
        // reading it: then the rest is dropped, as a shell's pipe would.
        std::string_view left = *options.stdin_text;
        while (!left.empty()) {
            auto n = write_without_sigpipe(in[1], left.data(), left.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            left.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    ::close(in[1]);
}

Child::~Child() {
    if (!reaped_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

void Child::terminate() { signal(SIGTERM); }

void Child::signal(int signal_number) {
    if (!reaped_ && pid_ > 0) ::kill(pid_, signal_number);
}

bool Child::wait_for_error_text(const std::function<bool(std::string_view)>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + for_this_build(timeout);
    while (!done(early_stderr_)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || err_fd_ < 0) return false;
        pollfd p{err_fd_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1)));
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        char buf[4096];
        auto got = ::read(err_fd_, buf, sizeof buf);
        if (got <= 0) {  // the program closed it (it ended)
            early_stderr_ended_ = true;
            return false;
        }
        early_stderr_.append(buf, static_cast<std::size_t>(got));
    }
    return true;
}

ChildOutput Child::wait(std::chrono::milliseconds timeout) {
    ChildOutput result;
    result.stderr_text = std::move(early_stderr_);
    auto deadline = std::chrono::steady_clock::now() + for_this_build(timeout);
    bool killed = false;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
    int open_streams = 2;
    while (open_streams > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            killed = true;
        }
        int n = ::poll(fds, 2, killed ? 1000 : static_cast<int>(std::max<long>(left.count(), 1)));
        if (n < 0 && errno != EINTR) break;
        if (n == 0 && killed) break;  // grandchildren may hold the pipes open
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            auto got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ChildOutput run(const SpawnOptions& options, std::chrono::milliseconds timeout) {
    Child child(options);
    return child.wait(timeout);
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        auto addr = loopback(port);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::filesystem::path built_program(const std::string& name) {
    return std::filesystem::path(VESK_BINARY_DIR) / name;
}

PidsLimit::PidsLimit(int pid, int room) {
    const std::filesystem::path base = "/sys/fs/cgroup/pids";
    std::error_code ec;
    dir_ = base / ("vesk-test-pids-" + std::to_string(pid));
    if (!std::filesystem::create_directory(dir_, ec) || ec) {
        dir_.clear();
        return;
    }
    std::ofstream(dir_ / "cgroup.procs") << pid;
    std::ifstream current(dir_ / "pids.current");
    int now = 0;
    current >> now;
    std::ofstream(dir_ / "pids.max") << now + room;
}

PidsLimit::~PidsLimit() {
    if (dir_.empty()) return;
    lift();
    std::ifstream procs(dir_ / "cgroup.procs");
    for (int pid; procs >> pid;) std::ofstream(dir_.parent_path() / "cgroup.procs") << pid;
    std::error_code ec;
    std::filesystem::remove(dir_, ec);
}

void PidsLimit::lift() {
    if (!dir_.empty()) std::ofstream(dir_ / "pids.max") << "max";
}

}  // namespace vesk::testing
