#pragma once
// The running processes of this machine, as the process table shows them,
// and the trees of processes below one of ours.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vesk::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t uid = 0;
    std::string name;                        // the short program name
    std::vector<std::string> args;           // empty for kernel threads
    std::optional<std::string> working_dir;  // none when we may not look
    std::optional<std::string> executable;   // the program file; none when we may not look
};

// Every running process we can see, ordered by pid. Zombies, and processes
// that end while the table is read, are left out.
std::vector<ProcessEntry> list_processes();

// The arguments joined by blanks, as a shell would show the command.
std::string command_line(const ProcessEntry& entry);

// A Claude agent: a program called `claude` (or `claude.exe`), or an
// interpreter whose first argument is one. A `claude-code` or a
// `Claude-helper` is not.
bool is_claude_agent(const ProcessEntry& entry);

// Where a process stands among the others: its parent, process group and
// session (ids of the kernel's process table).
struct ProcessLink {
    int pid = 0;
    int ppid = 0;
    int pgid = 0;
    int sid = 0;
    std::uint32_t uid = 0;
};

// A process's state letter ('R', 'S', 'T' for stopped, 'Z', …) and the
// time it started (clock ticks after boot, which tells a reused pid apart),
// as /proc shows them; nothing once it is gone.
struct ProcessStart {
    char state = '?';
    std::uint64_t start_time = 0;
};
std::optional<ProcessStart> process_start(int pid);

// Every running process's links; zombies are left out.
std::vector<ProcessLink> process_links();

// `roots`, every process in a session one of them leads, and everything that
// runs below any of these, as found in `table`; only running processes.
std::vector<int> process_tree(const std::vector<ProcessLink>& table, const std::vector<int>& roots);

// The value of the variable `name` in the environment of `pid` (only for
// processes we may look into).
std::optional<std::string> environment_value(int pid, std::string_view name);

// Every running process of ours whose environment sets `name` to `value`,
// with everything below it: what left a process group or a session (a
// `setsid` child) still carries the variables it was started with.
std::vector<int> processes_marked(std::string_view name, std::string_view value);

// Orphans of our descendants become our children instead of init's, so that
// we can reap them and find them again.
Status become_child_subreaper();

// Reaps the ended children of this process that started a session of their
// own (programs on terminals, and orphans of theirs we adopted as a
// subreaper) except those `keep` names and those started as waited for
// (below); children that share our session are somebody's `waitpid` and
// are left alone. Gives the pids reaped.
std::vector<int> reap_orphaned_children(const std::function<bool(int)>& keep);

// A child whose starter reaps it itself, also in a session of its own:
// `start` starts it and gives its pid (or a negative number); the orphan
// sweep leaves it alone from its start on, also before it is marked. Its
// starter calls forget_waited_child once it has reaped it.
int start_waited_child(const std::function<int()>& start);
void forget_waited_child(int pid);

}  // namespace vesk::platform
