#include "app/core/commands/local_daemon.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/program_files.hpp"
#include "platform/run.hpp"
#include "wire/json.hpp"
#include "wire/json_writer.hpp"

namespace vesk::app {
namespace {

constexpr std::chrono::milliseconds version_probe_limit{1500};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::expected<std::string, std::string> text_member(const json::Value& object, const char* name) {
    const auto* v = json::find_member(object, name);
    if (!v) return std::unexpected(fmt::format("missing field `{}`", name));
    const auto* s = v->get<std::string>();
    if (!s) return std::unexpected(fmt::format("invalid type for field `{}`: expected a string", name));
    return *s;
}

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
        auto parsed = json::parse(line);
        if (!parsed) return std::unexpected("JSON parse error: " + parsed.error().text());
        if (!parsed->get<json::Object>()) return std::unexpected(std::string("JSON parse error: expected an object"));
        InstallResult r;
        for (auto [field, name] : {std::pair{&r.node_name, "node_name"}, {&r.bind, "bind"}, {&r.token, "token"},
                                   {&r.binary, "binary"}, {&r.config, "config"}}) {
            auto text = text_member(*parsed, name);
            if (!text) return std::unexpected("JSON parse error: " + text.error());
            *field = std::move(*text);
        }
        const auto* port = json::find_member(*parsed, "port");
        if (!port) return std::unexpected(std::string("JSON parse error: missing field `port`"));
        const auto* number = port->get<std::uint64_t>();
        if (!number || *number > 65535) return std::unexpected(std::string("JSON parse error: invalid value for field `port`"));
        r.port = static_cast<std::uint16_t>(*number);
        return r;
    }
    return std::unexpected("no JSON summary in install output:\n" + std::string(output));
}

std::string install_result_json(const InstallResult& r) {
    std::string out;
    json::Writer w(out, json::Layout::compact);
    w.begin_object();
    w.key("node_name");
    w.string(r.node_name);
    w.key("bind");
    w.string(r.bind);
    w.key("port");
    w.uint(r.port);
    w.key("token");
    w.string(r.token);
    w.key("binary");
    w.string(r.binary);
    w.key("config");
    w.string(r.config);
    w.end_object();
    return out;
}

std::optional<std::string> read_binary_version(const std::filesystem::path& program) {
    auto run = platform::run_program({.argv = {program.string(), "--version"}, .time_limit = version_probe_limit});
    if (!run || run->timed_out) return std::nullopt;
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
