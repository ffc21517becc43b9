#include "platform/local_programs.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/run.hpp"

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

bool is_executable_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/bin:/usr/bin";
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty entry is the working folder.
        auto candidate = dir.empty() ? std::filesystem::path(name) : std::filesystem::path(dir) / name;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

Result<std::string> program_output(const std::filesystem::path& program, const std::vector<std::string>& args) {
    RunOptions options{.argv = {program.string()}};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto outcome = run_program(options);
    // Callers show the system's own words for a program that cannot start.
    if (!outcome) return fail(outcome.error().causes().empty() ? outcome.error() : Error(outcome.error().causes().back()));
    return std::move(outcome->out);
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
