#include "platform/processes.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

std::optional<std::string> read_proc_file(const std::string& path);

// A process that ends while it is read is left out (a stream would throw
// on the read error of its vanished files).
std::optional<std::string> read_file(const fs::path& path) { return read_proc_file(path.string()); }

std::optional<ProcessEntry> read_process(const fs::path& dir, std::uint32_t pid) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
    // A zombie has ended and only waits for its parent: it runs no more.
    auto stat_text = read_file(dir / "stat");
    if (!stat_text) return std::nullopt;
    auto close = stat_text->rfind(')');
    if (close == std::string::npos || close + 2 >= stat_text->size() || (*stat_text)[close + 2] == 'Z') return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    entry.uid = st.st_uid;
    auto comm = read_file(dir / "comm");
    if (!comm) return std::nullopt;
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    entry.name = std::move(*comm);
    if (auto cmdline = read_file(dir / "cmdline")) {
        std::string_view rest(*cmdline);
        while (!rest.empty()) {
            auto nul = rest.find('\0');
            entry.args.emplace_back(rest.substr(0, nul));
            if (nul == std::string_view::npos) break;
            rest.remove_prefix(nul + 1);
        }
    }
    std::error_code ec;
    auto cwd = fs::read_symlink(dir / "cwd", ec);
    if (!ec) entry.working_dir = cwd.string();
    auto exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) entry.executable = exe.string();
    return entry;
}

// A small file of /proc in one read (no stream machinery: whole process
// tables are read this way while sessions stop).
std::optional<std::string> read_proc_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    return out;
}

struct StatLine {
    char state = '?';
    int ppid = 0;
    int pgid = 0;
    int sid = 0;
    std::optional<std::uint64_t> start_time;  // the 22nd field
};

// The fields after the command name, which may itself hold blanks and ')'.
std::optional<StatLine> parse_stat(std::string_view text) {
    auto close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
    std::string rest(text.substr(close + 2));
    StatLine out;
    unsigned long long start = 0;
    // State, ppid, pgrp, session; fields 7 to 21 skipped; the start time.
    int read = std::sscanf(rest.c_str(), "%c %d %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                           &out.state, &out.ppid, &out.pgid, &out.sid, &start);
    if (read < 4) return std::nullopt;
    if (read == 5) out.start_time = start;
    return out;
}

}  // namespace

std::optional<ProcessStart> process_start(int pid) {
    auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    auto line = parse_stat(*text);
    if (!line || !line->start_time) return std::nullopt;
    return ProcessStart{.state = line->state, .start_time = *line->start_time};
}

namespace {

template <typename F>
void for_each_pid(F&& visit) {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator("/proc", ec)) {
        if (auto pid = parse_pid(item.path().filename().native())) visit(static_cast<int>(*pid));
    }
}

// Visits this process's children: each thread's own list of the children
// it started or was handed (orphans we adopt as a subreaper land on one of
// our threads). Far cheaper than a walk of every process on the machine,
// which stands in where the kernel keeps no such lists.
// The children of threads `skip_thread` names are left out (without those
// lists, all are when it names thread 0).
template <typename F, typename S>
void for_each_child(F&& visit, S&& skip_thread) {
    auto self = "/proc/" + std::to_string(::getpid()) + "/task";
    std::error_code ec;
    if (!fs::exists(self + "/" + std::to_string(::getpid()) + "/children", ec)) {
        std::vector<int> all;
        for_each_pid([&](int pid) { all.push_back(pid); });
        if (skip_thread(0)) return;  // asked after the walk, as below
        for (int pid : all) visit(pid);
        return;
    }
    std::unordered_set<int> seen;
    for (const auto& thread : fs::directory_iterator(self, ec)) {
        auto tid = parse_pid(thread.path().filename().native());
        auto text = read_proc_file(thread.path().string() + "/children");
        // Asked after the read: a child on the list was started before it,
        // so it is either marked by now or its thread still says so.
        if (!text || !tid || skip_thread(static_cast<int>(*tid))) continue;
        std::string_view rest(*text);
        while (!rest.empty()) {
            auto blank = rest.find(' ');
            if (auto pid = parse_pid(rest.substr(0, blank)); pid && seen.insert(static_cast<int>(*pid)).second) {
                visit(static_cast<int>(*pid));
            }
            if (blank == std::string_view::npos) break;
            rest.remove_prefix(blank + 1);
        }
    }
}

}  // namespace

std::vector<ProcessLink> process_links() {
    std::vector<ProcessLink> out;
    for_each_pid([&](int pid) {
        auto dir = "/proc/" + std::to_string(pid);
        auto text = read_proc_file(dir + "/stat");
        if (!text) return;
        auto stat_line = parse_stat(*text);
        if (!stat_line || stat_line->state == 'Z' || stat_line->state == 'X') return;
        struct stat st{};
        if (::stat(dir.c_str(), &st) != 0) return;
        out.push_back({.pid = pid, .ppid = stat_line->ppid, .pgid = stat_line->pgid, .sid = stat_line->sid, .uid = st.st_uid});
    });
    return out;
}

std::vector<int> process_tree(const std::vector<ProcessLink>& table, const std::vector<int>& roots) {
    std::unordered_map<int, std::vector<int>> children;
    std::unordered_set<int> running;
    for (const auto& p : table) {
        children[p.ppid].push_back(p.pid);
        running.insert(p.pid);
    }
    std::unordered_set<int> leaders(roots.begin(), roots.end());
    std::vector<int> pending;
    for (int root : roots) {
        if (running.count(root)) pending.push_back(root);
    }
    // A program's session keeps its members when their parents die.
    for (const auto& p : table) {
        if (p.pid != p.sid && leaders.count(p.sid)) pending.push_back(p.pid);
    }
    std::unordered_set<int> seen;
    std::vector<int> out;
    int self = static_cast<int>(::getpid());
    while (!pending.empty()) {
        int pid = pending.back();
        pending.pop_back();
        if (pid == self || !seen.insert(pid).second) continue;
        out.push_back(pid);
        if (auto it = children.find(pid); it != children.end()) {
            pending.insert(pending.end(), it->second.begin(), it->second.end());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> environment_value(int pid, std::string_view name) {
    auto text = read_proc_file("/proc/" + std::to_string(pid) + "/environ");
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    while (!rest.empty()) {
        auto nul = rest.find('\0');
        auto entry = rest.substr(0, nul);
        if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') {
            return std::string(entry.substr(name.size() + 1));
        }
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return std::nullopt;
}

std::vector<int> processes_marked(std::string_view name, std::string_view value) {
    auto table = process_links();
    auto uid = static_cast<std::uint32_t>(::getuid());
    int self = static_cast<int>(::getpid());
    std::vector<int> roots;
    for (const auto& p : table) {
        if (p.pid == self || (uid != 0 && p.uid != uid)) continue;
        if (environment_value(p.pid, name) == value) roots.push_back(p.pid);
    }
    if (roots.empty()) return {};
    return process_tree(table, roots);
}

Status become_child_subreaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        return fail(fmt::format("becoming a child subreaper: {}", std::strerror(errno)));
    }
    return {};
}

namespace {

// The children started as waited for, and the threads starting one now
// (whose new child may not be marked yet). Held only for a look or a mark:
// a sweep never waits for a start, nor a start for a sweep.
struct WaitedChildren {
    std::mutex mutex;
    std::unordered_set<int> pids;
    std::unordered_multiset<int> starting;  // thread ids

    bool contains(int pid) {
        std::lock_guard lock(mutex);
        return pids.count(pid) > 0;
    }
    // Whether thread `tid` is starting one (any thread, for 0).
    bool starting_on(int tid) {
        std::lock_guard lock(mutex);
        return tid == 0 ? !starting.empty() : starting.count(tid) > 0;
    }
};

WaitedChildren& waited_children() {
    static auto* w = new WaitedChildren;  // never destroyed: runs may end after exit starts
    return *w;
}

}  // namespace

int start_waited_child(const std::function<int()>& start) {
    auto& w = waited_children();
    int tid = static_cast<int>(::gettid());
    {
        std::lock_guard lock(w.mutex);
        w.starting.insert(tid);
    }
    int pid = start();
    std::lock_guard lock(w.mutex);
    if (pid > 0) w.pids.insert(pid);
    w.starting.erase(w.starting.find(tid));
    return pid;
}

void forget_waited_child(int pid) {
    auto& w = waited_children();
    std::lock_guard lock(w.mutex);
    w.pids.erase(pid);
}

std::vector<int> reap_orphaned_children(const std::function<bool(int)>& keep) {
    auto& waited = waited_children();
    std::vector<int> reaped;
    int self = static_cast<int>(::getpid());
    int own_session = static_cast<int>(::getsid(0));
    // A thread starting a waited child holds it back: the child a start
    // just made lands on its thread's list before it is marked.
    for_each_child([&](int pid) {
        auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        if (!text) return;
        auto stat_line = parse_stat(*text);
        if (!stat_line || stat_line->state != 'Z' || stat_line->ppid != self) return;
        if (stat_line->sid == own_session || keep(pid) || waited.contains(pid)) return;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) reaped.push_back(pid);
    }, [&](int tid) { return waited.starting_on(tid); });
    return reaped;
}

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator("/proc", ec)) {
        auto pid = parse_pid(item.path().filename().native());
        if (!pid) continue;
        if (auto entry = read_process(item.path(), *pid)) out.push_back(std::move(*entry));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

std::string command_line(const ProcessEntry& entry) {
    std::string out;
    for (const auto& arg : entry.args) {
        if (!out.empty()) out += ' ';
        out += arg;
    }
    return out;
}

namespace {

bool names_claude(std::string_view arg) {
    auto name = std::filesystem::path(arg).filename().string();
    return name == "claude" || name == "claude.exe";
}

}  // namespace

bool is_claude_agent(const ProcessEntry& entry) {
    if (entry.args.empty()) return false;
    return names_claude(entry.args[0]) || (entry.args.size() > 1 && names_claude(entry.args[1]));
}

}  // namespace vesk::platform
