#include "platform/processes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

}  // namespace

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

}  // namespace vesk::platform
