#include "platform/run.hpp"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/processes.hpp"
#include "util/pipes.hpp"

extern char** environ;

namespace vesk::platform {
namespace {

// How often a waiting run looks at its stop token.
constexpr std::chrono::milliseconds stop_poll_interval{50};
constexpr std::size_t read_block_bytes = 64 * 1024;

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    int& read_end() { return fds[0]; }
    int& write_end() { return fds[1]; }
};

std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra,
                                          const std::vector<std::string>& unset) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        auto name = std::string(entry.substr(0, eq));
        if (extra.count(name) || std::find(unset.begin(), unset.end(), name) != unset.end()) continue;
        out.emplace_back(entry);
    }
    for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Cuts a stream into lines; a line longer than the cap is handed over in
// pieces of the cap.
class LineSplitter {
public:
    template <class F>
    void feed(std::string_view bytes, F&& line) {
        while (!bytes.empty()) {
            auto nl = bytes.find('\n');
            if (nl == std::string_view::npos) {
                partial_.append(bytes);
                if (partial_.size() >= max_line_bytes) finish(line);
                return;
            }
            partial_.append(bytes.substr(0, nl));
            bytes.remove_prefix(nl + 1);
            line(std::string_view(partial_));
            partial_.clear();
        }
    }
    template <class F>
    void finish(F&& line) {
        if (!partial_.empty()) line(std::string_view(partial_));
        partial_.clear();
    }

private:
    static constexpr std::size_t max_line_bytes = 16 * 1024 * 1024;
    std::string partial_;
};

void keep(std::string& into, const char* data, std::size_t n, std::size_t cap, bool& truncated) {
    std::size_t room = into.size() < cap ? cap - into.size() : 0;
    if (n > room) truncated = true;
    into.append(data, std::min(n, room));
}

// No blocked signals and every handler at its default, plus `flags`.
void init_clean_signals(posix_spawnattr_t& attr, short flags) {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

}  // namespace

void InputChannel::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!closed_) pending_.append(text);
}

void InputChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

std::string InputChannel::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, {});
}

bool InputChannel::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

namespace {

// The spawn reports a folder it could not enter as the program's failure;
// a folder that cannot be entered is named, or the text blames the program.
Error spawn_failure(int rc, const RunOptions& options) {
    Error reason(std::strerror(rc));
    const auto& dir = options.working_dir;
    struct stat st{};
    bool enterable = dir.empty() || (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), X_OK) == 0);
    if (!enterable) return reason.wrap(fmt::format("entering the working directory {} to start {}", dir.string(), options.argv[0]));
    return reason.wrap(fmt::format("starting {}", options.argv[0]));
}

}  // namespace

Result<RunOutcome> run_program(const RunOptions& options) {
    if (options.argv.empty()) return fail("no program to run");
    const bool wants_input = options.input || options.input_channel;
    Pipe out, err, in;
    if (::pipe2(out.fds, O_CLOEXEC) != 0 || (!options.merge_stderr && ::pipe2(err.fds, O_CLOEXEC) != 0) ||
        (wants_input && ::pipe2(in.fds, O_CLOEXEC) != 0)) {
        return fail(fmt::format("making a pipe: {}", std::strerror(errno)));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (wants_input) posix_spawn_file_actions_adddup2(&actions, in.read_end(), STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, options.merge_stderr ? out.write_end() : err.write_end(), STDERR_FILENO);
    if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    // Nothing of ours past the standard streams: a descriptor opened without
    // close-on-exec (a listener, the log) would outlive us in an orphan that
    // keeps our port, or let the program take our connections.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    // A session leader leads its own process group too.
    init_clean_signals(attr, options.own_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);
    if (!options.own_session) posix_spawnattr_setpgroup(&attr, 0);

    auto args = options.argv;
    auto argv = pointers(args);
    auto env = environment_with(options.env, options.unset_env);
    auto envp = pointers(env);
    pid_t pid = 0;
    int rc = 0;
    // Marked as ours to reap, so that the orphan sweep leaves it to us.
    start_waited_child([&] {
        rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
        return rc == 0 ? pid : -1;
    });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(spawn_failure(rc, options));
    ::close(std::exchange(out.write_end(), -1));
    if (!options.merge_stderr) ::close(std::exchange(err.write_end(), -1));
    std::string pending_input;
    const auto& channel = options.input_channel;
    // Input ends once written whole, unless a channel may bring more.
    auto input_done = [&] { return pending_input.empty() && (!channel || channel->closed()); };
    if (wants_input) {
        ::close(std::exchange(in.read_end(), -1));
        ::fcntl(in.write_end(), F_SETFL, ::fcntl(in.write_end(), F_GETFL) | O_NONBLOCK);
        pending_input = options.input.value_or("");
        if (input_done()) ::close(std::exchange(in.write_end(), -1));
    }
    LineSplitter lines[2];

    RunOutcome outcome;
    outcome.pid = pid;
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    std::optional<clock::time_point> term_sent;
    bool killed = false;
    auto end_group = [&](bool timed_out) {
        if (term_sent) return;
        outcome.timed_out = timed_out;
        outcome.cancelled = !timed_out;
        ::kill(-pid, SIGTERM);
        term_sent = clock::now();
    };

    std::vector<char> block(read_block_bytes);
    int open_streams = options.merge_stderr ? 1 : 2;
    while (open_streams > 0) {
        pollfd fds[3];
        int n = 0;
        std::string* sinks[2];
        for (auto* p : {&out, &err}) {
            if (p->read_end() < 0) continue;
            fds[n] = {p->read_end(), POLLIN, 0};
            sinks[n] = p == &out ? &outcome.out : &outcome.err;
            ++n;
        }
        int streams = n;
        if (channel && in.write_end() >= 0) {
            pending_input += channel->take();
            if (input_done()) ::close(std::exchange(in.write_end(), -1));
        }
        // Nothing to write: the poll's interval brings the channel's next text.
        if (in.write_end() >= 0 && !pending_input.empty()) fds[n++] = {in.write_end(), POLLOUT, 0};
        int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(stop_poll_interval.count()));
        if (ready < 0 && errno != EINTR) break;
        if (n > streams && (fds[streams].revents & (POLLOUT | POLLERR | POLLHUP))) {
            auto put = write_without_sigpipe(in.write_end(), pending_input.data(), pending_input.size());
            if (put > 0) pending_input.erase(0, static_cast<std::size_t>(put));
            // Written whole, or the program closed its input: ours closes too.
            if (input_done() || (put < 0 && errno != EINTR && errno != EAGAIN)) {
                ::close(std::exchange(in.write_end(), -1));
            }
        }
        for (int i = 0; i < streams && ready > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto got = ::read(fds[i].fd, block.data(), block.size());
            bool from_stderr = sinks[i] == &outcome.err;
            if (got > 0 && options.on_line) {
                lines[from_stderr].feed(std::string_view(block.data(), static_cast<std::size_t>(got)),
                                        [&](std::string_view line) { options.on_line(from_stderr, line); });
            } else if (got > 0) {
                keep(*sinks[i], block.data(), static_cast<std::size_t>(got), options.max_output_bytes, outcome.truncated);
            } else if (got == 0 || errno != EINTR) {
                if (options.on_line) lines[from_stderr].finish([&](std::string_view line) { options.on_line(from_stderr, line); });
                for (auto* p : {&out, &err}) {
                    if (p->read_end() == fds[i].fd) ::close(std::exchange(p->read_end(), -1));
                }
                --open_streams;
            }
        }
        auto now = clock::now();
        if (options.time_limit && now - start >= *options.time_limit) end_group(true);
        if (options.stop.stop_requested()) end_group(false);
        if (term_sent && !killed && now - *term_sent >= options.kill_grace) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
    }
    // The streams are closed; the program may still be running (a child kept
    // no pipe open), so the same limits apply to the wait.
    int status = 0;
    while (true) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        auto now = clock::now();
        if (options.time_limit && now - start >= *options.time_limit) end_group(true);
        if (options.stop.stop_requested()) end_group(false);
        if (term_sent && !killed && now - *term_sent >= options.kill_grace) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    forget_waited_child(pid);
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (!term_sent) ::kill(-pid, SIGKILL);  // nothing it started outlives it
    return outcome;
}

Result<int> start_detached(const std::vector<std::string>& argv, const std::vector<int>& descriptors) {
    if (argv.empty()) return fail("no program to run");
    // Built before fork: after it, only async-signal-safe calls.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    constexpr int first_target = 3;
    // Above every target, so that moving one into place never overwrites
    // another still to be moved.
    const int staging = first_target + static_cast<int>(descriptors.size()) + 64;
    pid_t pid = ::fork();
    if (pid < 0) return fail(fmt::format("starting {}: {}", argv[0], std::strerror(errno)));
    if (pid == 0) {
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : signals_reset_for_programs) signal(s, SIG_DFL);
        int staged[16];
        if (descriptors.size() > std::size(staged)) ::_exit(127);
        for (std::size_t i = 0; i < descriptors.size(); ++i) {
            staged[i] = ::fcntl(descriptors[i], F_DUPFD, staging);
            if (staged[i] < 0) ::_exit(127);
        }
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
        for (std::size_t i = 0; i < descriptors.size(); ++i) {
            if (::dup2(staged[i], first_target + static_cast<int>(i)) < 0) ::_exit(127);
        }
        ::close_range(static_cast<unsigned>(first_target + descriptors.size()), ~0U, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return static_cast<int>(pid);
}

}  // namespace vesk::platform

namespace vesk::platform {

Result<int> spawn_detached(const std::vector<std::string>& argv_text) {
    if (argv_text.empty()) return fail("no program to run");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    init_clean_signals(attr, POSIX_SPAWN_SETSID);
    auto args = argv_text;
    auto argv = pointers(args);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(Error(std::strerror(rc)).wrap(fmt::format("starting {}", argv_text[0])));
    return static_cast<int>(pid);
}

}  // namespace vesk::platform
