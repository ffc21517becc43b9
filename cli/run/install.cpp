#include "cli/run/install.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "cli/connect/utf8.hpp"
#include "cli/run/install_config.hpp"
#include "cli/lists.hpp"
#include "cli/local_config.hpp"
#include "cli/output.hpp"
#include "cli/run/local_daemon.hpp"
#include "cli/program_files.hpp"
#include "cli/settings_files.hpp"
#include "platform/local_programs.hpp"
#include "platform/service.hpp"
#include "util/env.hpp"
#include "wire/json_writer.hpp"

namespace vesk::cli {
namespace {

constexpr std::size_t token_bytes = 32;
constexpr const char* claude_program = "claude";

void out(std::string_view text) { exchange::print_out(text); }

// One answer line, trimmed; end of input is an empty answer.
Result<std::string> prompt(std::string_view question) {
    out(question);
    std::string line;
    for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) line += static_cast<char>(c);
    if (std::ferror(stdin)) return fail("reading standard input failed");
    return std::string(trim_unicode(line));
}

Result<std::string> prompt_with_default(std::string_view question, std::string_view fallback) {
    VESK_TRY(auto answer, prompt(question));
    return answer.empty() ? std::string(fallback) : answer;
}

Result<bool> prompt_yes_no(std::string_view question, bool fallback) {
    VESK_TRY(auto answer, prompt(question));
    for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    return fallback;
}

std::string default_node_name() {
    auto printed = platform::program_output("hostname", {});
    if (!printed || !is_valid_utf8(*printed)) return install_default_node_name;
    std::string name(trim_unicode(*printed));
    return name.empty() ? install_default_node_name : name;
}

// The first executable "claude" on PATH.
std::optional<std::string> find_claude() {
    if (!std::getenv("PATH")) return std::nullopt;
    auto found = platform::find_program(claude_program);
    return found ? std::optional<std::string>(found->string()) : std::nullopt;
}

Result<std::uint16_t> port_answer(std::string_view question, std::string_view fallback, std::string_view failure) {
    VESK_TRY(auto answer, prompt_with_default(question, fallback));
    auto port = parse_port_answer(answer);
    if (!port) return fail(Error(fmt::format("not a number from 0 to 65535: {}", answer)).wrap(std::string(failure)));
    return *port;
}

Result<InstallClusterSettings> ask_cluster() {
    out("  [Cluster Configuration]\n");
    InstallClusterSettings cluster;
    VESK_TRY(cluster.cluster_token, prompt("  Cluster token (shared secret): "));
    if (cluster.cluster_token.empty()) return fail("cluster token cannot be empty");
    VESK_TRY(cluster.peer_port, port_answer("  Peer port [9179]: ", "9179", "invalid peer port"));
    VESK_TRY(auto peers, prompt("  Peer addresses (comma-separated host:port, blank for none): "));
    cluster.peers = split_comma_list(peers);
    VESK_TRY(auto advertise, prompt("  Advertise addresses (comma-separated host:port list, blank to auto): "));
    cluster.advertise_addresses = split_comma_list(advertise);
    return cluster;
}

// Collects the settings in the installer's order; `json` drops the messages.
Result<InstallConfig> collect(const cmd::Install& o, std::filesystem::path& install_dir) {
    const bool ask = !o.non_interactive;
    InstallConfig c;
    std::string fallback_name = default_node_name();
    if (o.name) {
        c.display_name = *o.name;
    } else if (ask) {
        VESK_TRY(c.display_name, prompt_with_default(fmt::format("Node display name [{}]: ", fallback_name), fallback_name));
    } else {
        c.display_name = fallback_name;
    }
    if (o.port) {
        c.port = *o.port;
    } else if (ask) {
        VESK_TRY(c.port, port_answer("Port [9178]: ", "9178", "invalid port number"));
    } else {
        c.port = install_default_port;
    }
    if (o.bind) {
        c.bind = *o.bind;
    } else if (ask) {
        VESK_TRY(c.bind, prompt_with_default("Bind address [0.0.0.0]: ", install_default_bind));
    } else {
        c.bind = install_default_bind;
    }
    if (ask) {
        VESK_TRY(c.token, prompt("Auth token (blank to auto-generate): "));
    }
    if (c.token.empty()) c.token = generate_auth_token();
    if (auto claude = find_claude()) {
        c.claude_bin = *claude;
        if (!o.json) out(fmt::format("Found claude CLI: {}\n", *claude));
    } else {
        c.claude_bin = claude_program;
        if (!o.json) {
            out("\nWARNING: claude CLI not found in PATH or common per-user locations.\n"
                "  Claude sessions will fail to spawn until `claude_bin` in the daemon\n"
                "  config points at a valid binary (e.g. /home/<user>/.local/bin/claude).\n\n");
        }
    }
    if (o.user_secret) {
        c.user_secret = *o.user_secret;
    } else if (ask) {
        VESK_TRY(auto secret, prompt("User password (blank for none): "));
        if (!secret.empty()) c.user_secret = secret;
    }
    install_dir = local_install_dir();
    if (!ask) return c;
    VESK_TRY(auto dir, prompt("Default working directory (blank for none): "));
    if (!dir.empty()) c.default_working_dir = dir;
    VESK_TRY(bool cluster, prompt_yes_no("Enable cluster mode? [y/N]: ", false));
    if (cluster) {
        VESK_TRY(c.cluster, ask_cluster());
    }
    std::string fallback_dir = display_path(install_dir);
    VESK_TRY(auto chosen, prompt_with_default(fmt::format("Install directory [{}]: ", fallback_dir), fallback_dir));
    install_dir = chosen;
    return c;
}

Status write_carried(std::string_view name, const std::filesystem::path& destination) {
    auto written = [&]() -> Status {
        std::error_code ec;  // a folder that can not be made shows in the write's error
        std::filesystem::create_directories(destination.parent_path(), ec);
        return write_carried_program(name, destination);
    }();
    return with_context(written, [&] { return fmt::format("writing daemon binary to {}", display_path(destination)); });
}

std::string summary_json(const std::filesystem::path& daemon, const InstallConfig& c,
                         const std::filesystem::path& config) {
    std::string line = "{";
    auto member = [&](std::string_view key, std::string_view value, bool first = false) {
        if (!first) line += ",";
        json::append_escaped(line, key);
        line += ":";
        json::append_escaped(line, value);
    };
    member("binary", display_path(daemon), true);
    member("bind", c.bind);
    member("config", display_path(config));
    member("node_name", c.display_name);
    line += fmt::format(",\"port\":{}", c.port);
    member("token", c.token);
    return line + "}\n";
}

// Sets up the service and, when `start`, starts the daemon (stopping a
// running one first); the summary line that says how.
Result<std::string> set_up_service(const std::filesystem::path& daemon, const std::filesystem::path& config,
                                   const InstallConfig& c, bool start) {
    auto control = platform::ServiceControl::detect();
    platform::DaemonService service{.program = daemon, .config = config, .ready_host = c.bind, .ready_port = c.port};
    VESK_TRY_STATUS(control.install(service));
    if (!start) return std::string();
    out(fmt::format("Starting {}...\n", display_path(daemon)));
    VESK_TRY(auto pid, control.restart(service));
    out("Daemon started.\n");
    bool user = control.scope() == platform::ServiceScope::user;
    if (control.manager() == platform::ServiceManager::systemd) {
        VESK_TRY(auto unit, control.unit_path());
        return fmt::format("  Service:    systemd {} unit {} (systemctl{} status veskd)\n", user ? "user" : "system",
                           display_path(unit), user ? " --user" : "");
    }
    VESK_TRY(auto pid_file, platform::ServiceControl::pid_file());
    return fmt::format("  Service:    none (systemd is not running); started directly, pid {} recorded in {}\n",
                       pid.value_or(0), display_path(pid_file));
}

}  // namespace

std::string generate_auth_token() {
    unsigned char bytes[token_bytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no safe token without randomness
    std::string token;
    for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

std::optional<std::uint16_t> parse_port_answer(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

Status run_install(const cmd::Install& o) {
    if (!o.json) out("Vesk Daemon Installer\n==============================\n\n");
    std::filesystem::path install_dir;
    VESK_TRY(auto c, collect(o, install_dir));

    auto daemon = install_dir / daemon_program_name;
    auto helper = install_dir / runas_program_name;
    if (!o.json) out(fmt::format("\nInstalling daemon binary to {}...\n", display_path(daemon)));
    VESK_TRY_STATUS(write_carried(daemon_program_name, daemon));
    if (!o.json) out(fmt::format("Installing run-as-user helper to {}...\n", display_path(helper)));
    VESK_TRY_STATUS(write_carried(runas_program_name, helper));

    VESK_TRY(auto config, daemon_config_path());
    if (!o.json) out(fmt::format("Writing config to {}...\n", display_path(config)));
    std::error_code ec;
    std::filesystem::create_directories(config.parent_path(), ec);
    if (ec) {
        return fail(Error(ec.message()).wrap(fmt::format("creating config directory {}",
                                                         display_path(config.parent_path()))));
    }
    VESK_TRY_STATUS(with_context(write_private_file(config, install_config_text(c)),
                                 [&] { return fmt::format("writing config to {}", display_path(config)); }));

    if (o.json) {
        out(summary_json(daemon, c, config));
        return {};
    }
    bool start = true;
    if (!o.non_interactive) {
        VESK_TRY(start, prompt_yes_no("Start daemon now? [Y/n]: ", true));
    }
    std::string service_line;
    VESK_TRY(service_line, set_up_service(daemon, config, c, start));
    out(fmt::format("\nDone!\n"
                    "  Node name:  {}\n"
                    "  Address:    {}:{}\n"
                    "  Token:      {}\n"
                    "  Binary:     {}\n"
                    "  Config:     {}\n"
                    "{}"
                    "\nConnect with:\n"
                    "  vesk ls\n"
                    "(on this machine vesk reads the token from the config; elsewhere give it in VESK_TOKEN)\n",
                    c.display_name, c.bind, c.port, c.token, display_path(daemon), display_path(config),
                    service_line));
    return {};
}

}  // namespace vesk::cli
