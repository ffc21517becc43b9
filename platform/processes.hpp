#pragma once
// The running processes of this machine, as the process table shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace vesk::platform
