#include "cli/run/agent_processes.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <filesystem>

#include <fmt/format.h>

#include "cli/exchange.hpp"
#include "cli/lists.hpp"
#include "platform/processes.hpp"

namespace vesk::cli {

namespace {

// One line of standard input without its newline; none at its end. Read
// through stdio, so that vesk sets up no standard streams.
std::optional<std::string> read_stdin_line() {
    char* data = nullptr;
    std::size_t capacity = 0;
    ssize_t n = ::getline(&data, &capacity, stdin);
    std::optional<std::string> line;
    if (n >= 0) {
        line.emplace(data, static_cast<std::size_t>(n));
        if (!line->empty() && line->back() == '\n') line->pop_back();
    }
    std::free(data);
    return line;
}

// Paths longer than this many bytes show only their end.
constexpr std::size_t path_shown_whole_bytes = 28;
constexpr std::size_t path_tail_bytes = 25;
constexpr std::size_t ps_rule_width = 80;
constexpr std::size_t chooser_rule_width = 76;

std::string dir_cell(const AgentProcess& p) { return p.working_dir ? shorten_path(*p.working_dir) : "-"; }

}  // namespace

std::vector<AgentProcess> list_claude_processes() {
    std::vector<AgentProcess> out;
    const auto me = ::geteuid();
    for (const auto& p : platform::list_processes()) {
        // Exactly what the daemon adopts: anything else would be offered and then refused.
        if (p.uid != me || !platform::is_claude_agent(p)) continue;
        AgentProcess entry{.pid = p.pid};
        if (!p.args.empty()) entry.cmdline = platform::command_line(p);
        if (p.executable) entry.working_dir = std::filesystem::path(*p.executable).parent_path().string();
        out.push_back(std::move(entry));
    }
    return out;
}

std::string shorten_path(std::string_view text) {
    if (text.size() <= path_shown_whole_bytes) return std::string(text);
    std::size_t start = text.size() - path_tail_bytes;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return "..." + std::string(text.substr(start));
}

std::string ps_table(const std::vector<AgentProcess>& processes) {
    if (processes.empty()) return "No running Claude processes found.\n";
    std::string out = fmt::format("{} {} COMMAND\n{}\n", pad("PID", 8), pad("WORKING DIR", 30),
                                  std::string(ps_rule_width, '-'));
    for (const auto& p : processes) {
        out += fmt::format("{} {} {}\n", pad(std::to_string(p.pid), 8), pad(dir_cell(p), 30), p.cmdline.value_or("-"));
    }
    return out;
}

Status run_ps_command() {
    exchange::print_out(ps_table(list_claude_processes()));
    return {};
}

Result<std::size_t> parse_selection(std::string_view line, std::size_t count) {
    auto text = trim_unicode(line);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '-' || ec != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > count) {
        return fail("invalid selection");
    }
    return value;
}

Result<std::uint32_t> select_claude_process() {
    auto processes = list_claude_processes();
    if (processes.empty()) return fail("no running Claude processes found; use --pid to specify one manually");
    std::string out = fmt::format("Running Claude processes:\n  {} {} {} COMMAND\n  {}\n", pad("#", 4), pad("PID", 8),
                                  pad("WORKING DIR", 30), std::string(chooser_rule_width, '-'));
    for (std::size_t k = 0; k < processes.size(); ++k) {
        const auto& p = processes[k];
        out += fmt::format("  {} {} {} {}\n", pad(std::to_string(k + 1), 4), pad(std::to_string(p.pid), 8),
                           pad(dir_cell(p), 30), p.cmdline.value_or("-"));
    }
    out += fmt::format("\nEnter number to adopt (1-{}): ", processes.size());
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) return fail("could not write the prompt to standard output");
    // End of input is no choice.
    auto line = read_stdin_line();
    if (!line) return fail("invalid selection");
    VESK_TRY(auto chosen, parse_selection(*line, processes.size()));
    return processes[chosen - 1].pid;
}

}  // namespace vesk::cli
