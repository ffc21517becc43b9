#include "platform/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace vesk::platform {
namespace {

Error os_error(std::string_view what) { return Error(fmt::format("{}: {}", what, std::strerror(errno))); }

// Everything the child needs is built before fork: after it, only
// async-signal-safe calls are allowed.
struct ChildPlan {
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    std::vector<char*> argv;
    std::string working_dir;
    int umask = -1;
};

ChildPlan plan_child(const PtyOptions& options, std::vector<std::string>& argv_storage) {
    ChildPlan plan;
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string_view::npos) vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (const auto& [name, value] : options.env) {
        if (value) vars[name] = *value;
        else vars.erase(name);
    }
    for (const auto& [name, value] : vars) plan.env_storage.push_back(name + "=" + value);
    for (auto& entry : plan.env_storage) plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);
    argv_storage = options.argv;
    for (auto& arg : argv_storage) plan.argv.push_back(arg.data());
    plan.argv.push_back(nullptr);
    plan.working_dir = options.working_dir.string();
    if (options.umask) plan.umask = static_cast<int>(*options.umask & 0777);
    return plan;
}

// Reports exec failures to the parent through a close-on-exec pipe: the pipe
// closes without data when exec succeeds.
[[noreturn]] void run_child(const ChildPlan& plan, int report_fd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) signal(s, SIG_DFL);
    // The program gets the terminal and nothing else of ours: no listening
    // socket, client connection or log file may stay open in it (or outlive us).
    int report_copy = fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
    if (report_copy >= 0) {
        int keep = report_copy;
        if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
        ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
        report_fd = keep;
    }
    if (plan.umask >= 0) ::umask(static_cast<mode_t>(plan.umask));
    int stage = 0;
    if (!plan.working_dir.empty() && chdir(plan.working_dir.c_str()) != 0) {
        stage = 1;
    } else {
        execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
        stage = 2;
    }
    int report[2] = {stage, errno};
    ssize_t ignored = ::write(report_fd, report, sizeof report);
    (void)ignored;
    _exit(127);
}

}  // namespace

Result<Pty> Pty::spawn(const PtyOptions& options) {
    if (options.argv.empty()) return fail("no program to run");
    std::vector<std::string> argv_storage;
    ChildPlan plan = plan_child(options, argv_storage);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(os_error("creating a pipe"));
    winsize ws{};
    ws.ws_col = options.size.cols;
    ws.ws_row = options.size.rows;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        auto err = os_error("creating a pseudo-terminal");
        ::close(report[0]);
        ::close(report[1]);
        return fail(std::move(err));
    }
    if (pid == 0) {
        ::close(report[0]);
        run_child(plan, report[1]);
    }
    ::close(report[1]);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);

    int failure[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(report[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        ::close(master);
        ::waitpid(pid, nullptr, 0);
        errno = failure[1];
        if (failure[0] == 1) return fail(os_error(fmt::format("entering {}", plan.working_dir)));
        return fail(os_error(fmt::format("starting {}", options.argv[0])));
    }
    return Pty(master, pid);
}

Pty::Pty(Pty&& other) noexcept
    : master_fd_(std::exchange(other.master_fd_, -1)), pid_(std::exchange(other.pid_, -1)) {}

Pty& Pty::operator=(Pty&& other) noexcept {
    if (this != &other) {
        close_master();
        master_fd_ = std::exchange(other.master_fd_, -1);
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

Pty::~Pty() { close_master(); }

void Pty::close_master() {
    if (master_fd_ >= 0) ::close(std::exchange(master_fd_, -1));
}

int Pty::release_master() { return std::exchange(master_fd_, -1); }

Status Pty::resize(PtySize size) { return resize_terminal(master_fd_, size); }

Status resize_terminal(int master_fd, PtySize size) {
    winsize ws{};
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0) return fail(os_error("resizing the terminal"));
    return {};
}

Status Pty::signal_group(int signal_number) {
    if (pid_ <= 0) return fail("no child");
    if (::kill(-pid_, signal_number) != 0 && ::kill(pid_, signal_number) != 0) {
        return fail(os_error(fmt::format("signalling process {}", pid_)));
    }
    return {};
}

int open_exit_watch(int pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

std::optional<int> reap_exit_code(int pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    if (r < 0) return -1;  // already reaped elsewhere: the code is lost
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace vesk::platform
