// Adopting a Claude agent started by hand: see adopt.hpp.
#include <sys/syscall.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "daemon/agents/adopt.hpp"
#include "platform/processes.hpp"
#include "util/log.hpp"

namespace vesk::daemon::agents {
namespace {

namespace fs = std::filesystem;

const auto& logger() {
    static auto l = log::get("veskd::agents");
    return l;
}

constexpr std::chrono::seconds end_grace{5};

std::optional<platform::ProcessEntry> process_of(std::uint32_t pid) {
    for (auto& p : platform::list_processes()) {
        if (p.pid == pid) return std::move(p);
    }
    return std::nullopt;
}

// The conversation the process goes on with: named on its command line, or
// else the newest one Claude keeps for its folder.
std::optional<std::string> conversation_of(const platform::ProcessEntry& p, const fs::path& dir) {
    for (std::size_t i = 0; i + 1 < p.args.size(); ++i) {
        const auto& a = p.args[i];
        if (a == "--resume" || a == "-r" || a == "--session-id") return p.args[i + 1];
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    // Claude names a folder's conversations after the folder, each character
    // other than a letter or digit written as "-".
    auto key = dir.string();
    std::ranges::replace_if(key, [](unsigned char c) { return !std::isalnum(c); }, '-');
    std::error_code ec;
    std::optional<std::string> newest;
    fs::file_time_type newest_time{};
    for (const auto& e : fs::directory_iterator(fs::path(home) / ".claude" / "projects" / key, ec)) {
        if (e.path().extension() != ".jsonl" || !e.is_regular_file(ec)) continue;
        auto t = e.last_write_time(ec);
        if (ec) continue;
        if (!newest || t > newest_time) newest = e.path().stem().string(), newest_time = t;
    }
    return newest;
}

// Whether `fd` (a process's pidfd) said the process ended within `limit`.
bool ended_within(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    int rc = 0;
    do rc = ::poll(&p, 1, static_cast<int>(limit.count()));
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// TERM, then KILL after the grace period; true once the process is gone.
Status end_process(std::uint32_t pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) {
        if (errno == ESRCH) return {};  // gone already
        return fail(fmt::format("watching process {}: {}", pid, std::strerror(errno)));
    }
    auto signal = [&](int sig) { return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0 || errno == ESRCH; };
    if (!signal(SIGTERM)) {
        int e = errno;
        ::close(fd);
        return fail(fmt::format("ending process {}: {}", pid, std::strerror(e)));
    }
    bool gone = ended_within(fd, end_grace);
    if (!gone && signal(SIGKILL)) gone = ended_within(fd, end_grace);
    ::close(fd);
    if (!gone) return fail(fmt::format("process {} did not end", pid));
    return {};
}

}  // namespace

Result<Adoptable> adoptable(std::uint32_t pid, const std::optional<std::string>& working_dir) {
    auto process = process_of(pid);
    if (!process) return fail(fmt::format("no process {} is running", pid));
    if (process->uid != ::geteuid()) return fail(fmt::format("process {} belongs to another user", pid));
    if (!platform::is_claude_agent(*process)) return fail(fmt::format("process {} is not a Claude agent", pid));
    fs::path dir = working_dir && !working_dir->empty() ? fs::path(*working_dir) : fs::path(process->working_dir.value_or(""));
    if (dir.empty()) return fail(fmt::format("the working folder of process {} cannot be read", pid));
    auto conversation = conversation_of(*process, dir);
    if (!conversation) return fail(fmt::format("found no conversation of process {} to resume", pid));
    return Adoptable{std::move(dir), std::move(*conversation)};
}

Status end_adopted(std::uint32_t pid) {
    auto ended = end_process(pid);
    if (!ended) logger()->warn("ending adopted process {}: {}", pid, ended.error().report());
    return ended;
}

}  // namespace vesk::daemon::agents
