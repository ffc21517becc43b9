#include "platform/pty.hpp"
#include "platform/run.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace vesk::platform {
namespace {

Error os_error(std::string_view what) { return Error(fmt::format("{}: {}", what, std::strerror(errno))); }

// Sanitizer runtimes keep state of their own per process: the child must not
// share it, so those builds start it with a plain fork.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool child_shares_memory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool child_shares_memory = false;
#else
constexpr bool child_shares_memory = true;
#endif
#else
constexpr bool child_shares_memory = true;
#endif

// The child's own stack while it shares our memory (it runs until exec).
constexpr std::size_t child_stack_bytes = 64 * 1024;
// What exec's own lookup falls back to when PATH is unset.
constexpr const char* default_search_path = "/bin:/usr/bin";

enum class ChildStage : int { terminal = 1, folder = 2, program = 3 };

// Everything the child needs is built before it starts: the child shares our
// memory until it executes the program, so it may only make async-signal-safe
// calls on what is prepared here, and allocate nothing.
struct ChildPlan {
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    std::vector<char*> argv;
    // argv for running a file without an executable format through the shell,
    // as exec's own path lookup does; slot 1 takes the file.
    std::vector<char*> shell_argv;
    // Where the program may be, in the order the path lookup tries them.
    std::vector<std::string> candidates;
    std::string working_dir;
    int umask = -1;
    int terminal = -1;  // the terminal's child side
    int report_fd = -1;
    // When above 0, the child shares our descriptor table until it makes its
    // own of only the descriptors below this number; set by the child when
    // the system cannot do that.
    unsigned own_table_below = 0;
    bool own_table_failed = false;
};

std::vector<std::string> program_candidates(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return {name};
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : default_search_path;
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= dirs.size();) {
        auto end = std::min(dirs.find(':', start), dirs.size());
        auto dir = dirs.substr(start, end - start);
        // An empty entry is the working folder.
        out.push_back(dir.empty() ? name : fmt::format("{}/{}", dir, name));
        start = end + 1;
    }
    return out;
}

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
    static char shell[] = "/bin/sh";
    plan.shell_argv = {shell, nullptr};
    plan.shell_argv.insert(plan.shell_argv.end(), plan.argv.begin() + 1, plan.argv.end());
    plan.candidates = program_candidates(options.argv[0]);
    plan.working_dir = options.working_dir.string();
    if (options.umask) plan.umask = static_cast<int>(*options.umask & 0777);
    return plan;
}

bool is_reset_signal(int s) {
    return std::find(signals_reset_for_programs.begin(), signals_reset_for_programs.end(), s) !=
           signals_reset_for_programs.end();
}

// Tries each place the program may be, as exec's own path lookup does: a
// missing file moves on, a denied one is remembered, anything else stops.
void exec_program(ChildPlan& plan) {
    bool denied = false;
    errno = ENOENT;
    for (auto& candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv.data(), plan.envp.data());
        if (errno == ENOEXEC) {
            plan.shell_argv[1] = candidate.data();
            ::execve(plan.shell_argv[0], plan.shell_argv.data(), plan.envp.data());
            errno = ENOEXEC;
            return;
        }
        if (errno == EACCES) {
            denied = true;
        } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV && errno != ETIMEDOUT &&
                   errno != EHOSTUNREACH) {
            return;
        }
    }
    if (denied) errno = EACCES;
}

// The child until exec: the terminal as its standard streams and controlling
// terminal, our signal handlers and mask gone, nothing else of ours open.
// Reports a failure to the parent through a close-on-exec pipe: the pipe
// closes without data when exec succeeds.
[[noreturn]] void run_child(ChildPlan& plan) {
    // Before anything else: a shared table must not be touched, and copying
    // only its first few descriptors (rather than every terminal and
    // connection we hold) keeps starting a program as cheap with a thousand
    // sessions open as with one.
    if (plan.own_table_below > 0 && ::close_range(plan.own_table_below, ~0U, CLOSE_RANGE_UNSHARE) != 0) {
        plan.own_table_failed = true;
        ::_exit(127);
    }
    // A handler of ours must never run here (it would act on our memory);
    // ignored signals stay ignored, as across exec, but for the ones a
    // program expects in their default state.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_DFL) continue;
        if (current.sa_handler == SIG_IGN && !is_reset_signal(s)) continue;
        ::sigaction(s, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ChildStage stage = ChildStage::terminal;
    int terminal = plan.terminal;
    // The report and the terminal stay above the standard streams while they
    // are put in place.
    int report = plan.report_fd < 3 ? ::fcntl(plan.report_fd, F_DUPFD_CLOEXEC, 3) : plan.report_fd;
    if (terminal < 3) terminal = ::fcntl(terminal, F_DUPFD_CLOEXEC, 3);
    if (report >= 0 && terminal >= 0 && ::setsid() >= 0 && ::ioctl(terminal, TIOCSCTTY, 0) == 0 &&
        ::dup2(terminal, 0) == 0 && ::dup2(terminal, 1) == 1 && ::dup2(terminal, 2) == 2) {
        // The program gets the terminal and nothing else of ours: no listening
        // socket, client connection or log file may stay open in it (or
        // outlive us).
        if (report > 3) ::close_range(3, static_cast<unsigned>(report - 1), 0);
        ::close_range(static_cast<unsigned>(report + 1), ~0U, 0);
        if (plan.umask >= 0) ::umask(static_cast<mode_t>(plan.umask));
        stage = ChildStage::folder;
        if (plan.working_dir.empty() || ::chdir(plan.working_dir.c_str()) == 0) {
            stage = ChildStage::program;
            exec_program(plan);
        }
    }
    int failure[2] = {static_cast<int>(stage), errno};
    ssize_t ignored = ::write(report, failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

int child_entry(void* plan) { run_child(*static_cast<ChildPlan*>(plan)); }

// Starts the child. Sharing our memory until exec (the parent waits that
// long) copies nothing of our address space: a daemon with a thousand
// sessions starts the next as fast as the first, where fork's copy of the
// page tables grows with everything we hold.
pid_t start_child(ChildPlan& plan, bool share_table) {
    if (!child_shares_memory) {
        pid_t pid = ::fork();
        if (pid == 0) run_child(plan);
        return pid;
    }
    void* stack = ::mmap(nullptr, child_stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
    if (stack == MAP_FAILED) return -1;
    // No handler of ours may run in the child before it resets them all.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    int flags = CLONE_VM | CLONE_VFORK | SIGCHLD | (share_table ? CLONE_FILES : 0);
    pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + child_stack_bytes, flags, &plan);
    int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, child_stack_bytes);
    errno = saved;
    return pid;
}

// Two low descriptor numbers of our own, taken at the first start (while
// few are open) and kept on /dev/null: the child's terminal and report are
// put there for the moment of a start, so a child that shares our table
// until it copies the part below them finds both in its copy. Starts take
// turns at them.
class LowSlots {
public:
    static LowSlots& get() {
        static LowSlots slots;
        return slots;
    }
    // Also false when something of ours closed a slot and its number went to
    // another file, which must not be overwritten.
    bool usable() const { return shareable_ && is_null(spare_) && is_null(terminal_) && is_null(report_); }
    // The system cannot give a child its own part of a shared table.
    void unshareable() { shareable_ = false; }
    std::mutex& turn() { return turn_; }

    // Puts the child's terminal and report in the slots; the plan then names
    // the slots.
    bool fill(ChildPlan& plan) {
        if (::dup3(plan.terminal, terminal_, O_CLOEXEC) < 0 || ::dup3(plan.report_fd, report_, O_CLOEXEC) < 0) {
            clear();
            return false;
        }
        plan.terminal = terminal_;
        plan.report_fd = report_;
        plan.own_table_below = static_cast<unsigned>(std::max(terminal_, report_)) + 1;
        return true;
    }
    // Lets go of what `fill` put there; the slots keep a stand-in.
    void clear() {
        ::dup3(spare_, terminal_, O_CLOEXEC);
        ::dup3(spare_, report_, O_CLOEXEC);
    }

private:
    LowSlots()
        : spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
          terminal_(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
          report_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}
    static bool is_null(int fd) {
        static const dev_t null_device = [] {
            struct stat st {};
            return ::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : dev_t{0};
        }();
        struct stat st {};
        return fd >= 0 && null_device != 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
               st.st_rdev == null_device;
    }

    int spare_, terminal_, report_;
    bool shareable_ = true;
    std::mutex turn_;
};

// Starts the child with the plan's terminal and report, sharing our table
// while the system allows it.
pid_t start_with_terminal(ChildPlan& plan) {
    if (!child_shares_memory) return start_child(plan, false);
    auto& slots = LowSlots::get();
    std::lock_guard turn(slots.turn());
    const int terminal = plan.terminal, report = plan.report_fd;
    if (!slots.usable() || !slots.fill(plan)) return start_child(plan, false);
    pid_t pid = start_child(plan, true);
    int saved = errno;
    slots.clear();
    plan.terminal = terminal;
    plan.report_fd = report;
    plan.own_table_below = 0;
    if (pid > 0 && plan.own_table_failed) {
        ::waitpid(pid, nullptr, 0);
        slots.unshareable();
        return start_child(plan, false);
    }
    errno = saved;
    return pid;
}

// A new terminal: our side, close-on-exec, and the child's side.
struct TerminalPair {
    int master = -1;
    int child = -1;
};

Result<TerminalPair> open_terminal(PtySize size) {
    TerminalPair pair;
    pair.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair.master < 0) return fail(os_error("creating a pseudo-terminal"));
    winsize ws{};
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    if (::unlockpt(pair.master) != 0 ||
        (pair.child = ::ioctl(pair.master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0 ||
        ::ioctl(pair.master, TIOCSWINSZ, &ws) != 0) {
        auto err = os_error("creating a pseudo-terminal");
        if (pair.child >= 0) ::close(pair.child);
        ::close(pair.master);
        return fail(std::move(err));
    }
    return pair;
}

}  // namespace

Result<Pty> Pty::spawn(const PtyOptions& options) {
    if (options.argv.empty()) return fail("no program to run");
    std::vector<std::string> argv_storage;
    ChildPlan plan = plan_child(options, argv_storage);

    VESK_TRY(auto terminal, open_terminal(options.size));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        auto err = os_error("creating a pipe");
        ::close(terminal.master);
        ::close(terminal.child);
        return fail(std::move(err));
    }
    plan.terminal = terminal.child;
    plan.report_fd = report[1];
    pid_t pid = start_with_terminal(plan);
    auto start_error = os_error("starting a process");
    ::close(report[1]);
    ::close(terminal.child);
    if (pid < 0) {
        ::close(report[0]);
        ::close(terminal.master);
        return fail(std::move(start_error));
    }

    int failure[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(report[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        ::close(terminal.master);
        ::waitpid(pid, nullptr, 0);
        errno = failure[1];
        switch (static_cast<ChildStage>(failure[0])) {
        case ChildStage::terminal: return fail(os_error("giving the program its terminal"));
        case ChildStage::folder: return fail(os_error(fmt::format("entering {}", plan.working_dir)));
        case ChildStage::program: break;
        }
        return fail(os_error(fmt::format("starting {}", options.argv[0])));
    }
    return Pty(terminal.master, pid);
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
