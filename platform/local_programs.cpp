#include "platform/local_programs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vesk::platform {
namespace {

Error system_error(int code) { return Error(std::strerror(code)); }

// The program's path, then its arguments, as exec wants them; `text` owns them.
std::vector<char*> argv_of(const std::filesystem::path& program, const std::vector<std::string>& args,
                           std::vector<std::string>& text) {
    text = {program.string()};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Reads both pipes to their end (so neither can fill up), keeping standard output.
Status drain(int out_fd, int err_fd, std::string& out) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char chunk[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            if (i == 0) out.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return {};
}

std::string read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The real user id from the "Uid:" line of /proc/<pid>/status; -1 for a
// process that is gone or has already ended (a zombie).
long live_process_uid(const std::string& proc_dir) {
    std::istringstream status(read_small_file(proc_dir + "/status"));
    std::string line;
    long uid = -1;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return -1;
        if (line.rfind("Uid:", 0) == 0) uid = std::strtol(line.c_str() + 4, nullptr, 10);
    }
    return uid;
}

bool runs_program(const std::string& proc_dir, std::string_view name) {
    std::string comm = read_small_file(proc_dir + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return true;
    std::string cmdline = read_small_file(proc_dir + "/cmdline");
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    return !first.empty() && std::filesystem::path(first).filename() == name;
}

}  // namespace

Result<std::string> program_output(const std::filesystem::path& program, const std::vector<std::string>& args) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(system_error(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return fail(system_error(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> argv_text;
    auto argv = argv_of(program, args, argv_text);

    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    std::string out;
    Status drained = spawned == 0 ? drain(out_pipe[0], err_pipe[0], out) : Status{};
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (spawned != 0) return fail(system_error(spawned));
    wait_for_exit(pid);
    if (!drained) return fail(std::move(drained.error()));
    return out;
}

Result<int> run_program_attached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text;
    auto argv = argv_of(program, args, argv_text);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) return fail(system_error(spawned));
    int status = wait_for_exit(pid);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool program_running_for_current_user(std::string_view name) {
    const long uid = static_cast<long>(::getuid());
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        std::string dir = entry.path().string();
        if (live_process_uid(dir) == uid && runs_program(dir, name)) return true;
    }
    return false;
}

}  // namespace vesk::platform
