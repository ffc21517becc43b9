#include "app/core/commands/local_daemon.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/program_files.hpp"
#include "platform/run.hpp"
#include "util/env.hpp"
#include "wire/engine.hpp"

using vesk::app::InstallResult;
using namespace vesk::wire;
VESK_WIRE_DESCRIBE(InstallResult, "InstallResult",
                   field<&InstallResult::node_name>("node_name"),
                   field<&InstallResult::bind>("bind"),
                   field<&InstallResult::port>("port"),
                   field<&InstallResult::token>("token", required, flag::credential),
                   field<&InstallResult::binary>("binary"),
                   field<&InstallResult::config>("config"));
VESK_WIRE_DEFINE(InstallResult);

namespace vesk::app {
namespace {

constexpr std::chrono::milliseconds version_probe_limit{1500};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::expected<InstallResult, std::string> parse_install_summary(std::string_view output) {
    std::string_view rest = output;
    while (!rest.empty()) {
        auto end = rest.size();
        if (rest.back() == '\n') --end;
        auto start = rest.rfind('\n', end == 0 ? 0 : end - 1);
        std::string_view line = start == std::string_view::npos ? rest.substr(0, end) : rest.substr(start + 1, end - start - 1);
        rest = start == std::string_view::npos ? std::string_view() : rest.substr(0, start + 1);
        auto first = std::find_if_not(line.begin(), line.end(), blank);
        if (first == line.end()) continue;
        if (*first != '{') continue;
        auto read = wire::read_json<InstallResult>(line);
        if (!read) return std::unexpected("JSON parse error: " + read.error().message());
        return std::move(*read);
    }
    return std::unexpected("no JSON summary in install output:\n" + std::string(output));
}

std::string install_result_json(const InstallResult& r) { return wire::to_json(r); }

std::optional<std::string> read_binary_version(const std::filesystem::path& program) {
    auto run = platform::run_program({.argv = {program.string(), "--version"}, .time_limit = version_probe_limit});
    // Output that is not UTF-8 names no version.
    if (!run || run->timed_out || !is_valid_utf8(run->out)) return std::nullopt;
    std::string_view text = run->out;
    auto end = text.find_last_not_of(" \t\r\n\f\v");
    if (end == std::string_view::npos) return std::nullopt;
    auto start = text.find_last_of(" \t\r\n\f\v", end);
    return std::string(text.substr(start == std::string_view::npos ? 0 : start + 1, end - (start == std::string_view::npos ? 0 : start + 1) + 1));
}

std::string find_bundled_cli() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / platform::cli_program_name;
        if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
    }
    return platform::cli_program_name;
}

bool is_access_denied(std::string_view text) {
    for (auto marker : {"os error 5", "Access is denied", "access denied", "Permission denied"}) {
        if (text.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

std::string local_host_of(const std::string& bind) {
    return bind == "0.0.0.0" || bind == "::" ? "127.0.0.1" : bind;
}

}  // namespace vesk::app
