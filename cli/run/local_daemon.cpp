#include "cli/run/local_daemon.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "cli/connect/utf8.hpp"
#include "cli/local_config.hpp"
#include "cli/output.hpp"
#include "cli/settings_files.hpp"
#include "platform/dirs.hpp"
#include "platform/local_programs.hpp"
#include "platform/program_files.hpp"
#include "util/log.hpp"
#include "util/version.hpp"

namespace vesk::cli {
namespace {

// The platform key of this build (the Windows build says "windows-x64").
constexpr const char* platform_key = "linux-x64";
constexpr const char* daemon_program = "veskd";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

void print(const std::string& text) { exchange::print_out(text); }

Result<std::string> get_token(const std::filesystem::path& config) {
    VESK_TRY(auto token, read_config_token(config));
    if (!token) return fail(fmt::format("no token configured in {}", display_path(config)));
    return *token + "\n";
}

Result<std::string> get_config(const std::filesystem::path& config) {
    return with_context(read_utf8_file(config), [&] { return fmt::format("reading {}", display_path(config)); });
}

// A program named veskd may be another user's test daemon or a stale
// one; running means one takes connections on the configured port.
bool answers_on_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string status(const std::filesystem::path& config, const std::filesystem::path& daemon) {
    bool installed = path_exists(daemon);
    std::string out = fmt::format("Installed:    {}\n", installed ? "yes" : "no");
    if (installed) {
        out += fmt::format("Binary:       {}\n", display_path(daemon));
        auto version = local_daemon_version(daemon);
        if (version && *version) out += fmt::format("Version:      {}\n", **version);
    }
    out += fmt::format("Config:       {}\n", path_exists(config) ? display_path(config) : "not found");
    const bool running = platform::program_running_for_current_user(daemon_program) &&
                         answers_on_loopback(read_config_port(config));
    out += fmt::format("Running:      {}\n", running ? "yes" : "no");
    return out;
}

}  // namespace

std::filesystem::path local_install_dir() { return platform::installed_programs_dir(); }

std::filesystem::path local_daemon_executable() { return platform::installed_daemon_program(); }

Result<std::optional<std::string>> local_daemon_version(const std::filesystem::path& daemon) {
    VESK_TRY(auto out, platform::program_output(daemon, {"--version"}));
    std::string text = trimmed(connect::utf8_lossy(out));
    if (text.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(text));
}

std::string version_output(const std::filesystem::path& daemon) {
    std::string out = fmt::format("vesk (CLI):    v{}\nplatform:      {}\n", version, platform_key);
    if (!path_exists(daemon)) return out;
    auto daemon_version = local_daemon_version(daemon);
    if (!daemon_version) {
        log::get("vesk")->debug("could not read local veskd version error={}", daemon_version.error().message());
        return out;
    }
    if (*daemon_version) out += fmt::format("veskd (local): {}\n", **daemon_version);
    return out;
}

void run_version_command() { print(version_output(local_daemon_executable())); }

Result<std::string> daemon_command_output(const DaemonCommand& command, const std::filesystem::path& config,
                                          const std::filesystem::path& daemon) {
    if (std::holds_alternative<cmd::daemon::GetToken>(command)) return get_token(config);
    if (std::holds_alternative<cmd::daemon::GetConfig>(command)) return get_config(config);
    return status(config, daemon);
}

Status run_daemon_command(const DaemonCommand& command) {
    VESK_TRY(auto config, daemon_config_path());
    VESK_TRY(std::string out, daemon_command_output(command, config, local_daemon_executable()));
    print(out);
    return {};
}

}  // namespace vesk::cli
