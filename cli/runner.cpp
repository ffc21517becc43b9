#include "cli/runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/run/agent_processes.hpp"
#include "cli/run/cert.hpp"
#include "cli/run/cluster.hpp"
#include "cli/tree/cli.hpp"
#include "cli/connect/wire_protocol.hpp"
#include "cli/exchange.hpp"
#include "cli/run/file.hpp"
#include "cli/run/git.hpp"
#include "cli/run/internal.hpp"
#include "cli/run/install.hpp"
#include "cli/lists.hpp"
#include "cli/local_config.hpp"
#include "cli/run/local_daemon.hpp"
#include "cli/run/logs.hpp"
#include "cli/run/mcp.hpp"
#include "cli/profiles.hpp"
#include "cli/run/profile.hpp"
#include "cli/run/project.hpp"
#include "cli/run/session.hpp"
#include "cli/run/task.hpp"
#include "cli/run/team.hpp"
#include "cli/run/update.hpp"
#include "cli/update_notice.hpp"
#include "cli/settings.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::cli {

namespace {

using Protocol = connect::WireProtocol;

// The logging facility's own filter variable; a plain level word.
constexpr const char* log_filter_variable = "SPDLOG_LEVEL";
constexpr auto default_log_level = spdlog::level::info;

// Records go to standard error, so standard output carries only results.
// The C library reads the time zone at the first record's time stamp (even
// for UTC) and writes its state into pages of its own data: read here, while
// the program has one thread, so that those first writes do not make every
// CPU running one of its threads flush its TLB.
void set_up_logging() {
    auto level = default_log_level;
    if (const char* filter = std::getenv(log_filter_variable)) {
        if (auto parsed = log::parse_level(filter)) level = *parsed;
    }
    log::init_stderr(level);
    ::tzset();
}

// The top-level words, in the order of the Commands alternatives.
constexpr std::string_view command_words[] = {
    "new",     "ls",      "send",   "attach", "kill",   "cluster-status", "adopt",    "guide",
    "ps",      "version", "install", "rename-node", "update", "update-node", "discover", "daemon",
    "cert",    "open",    "tag",    "team",   "chat",   "export",         "logs",     "clients",
    "internal", "project", "task",  "file",   "git",    "profile",
};
static_assert(std::size(command_words) == std::variant_size_v<Commands>);

Status not_available(const Commands& command) {
    return fail(fmt::format("`vesk {}` is not available in this build", command_words[command.index()]));
}

// A missing or broken file is an empty one, without a message.
Profiles loaded_profiles() {
    auto profiles = load_default_profiles();
    if (!profiles) return {};
    return std::move(*profiles);
}

template <class T>
constexpr bool is_cluster_command = std::is_same_v<T, cmd::ClusterStatus> || std::is_same_v<T, cmd::RenameNode> ||
                                    std::is_same_v<T, cmd::Discover> || std::is_same_v<T, cmd::UpdateNode> ||
                                    std::is_same_v<T, cmd::Clients>;

// The resource groups: one handler each, given the group's nested command.
template <class T>
Status run_resource_command(const T& command, connect::DaemonConnection& connection) {
    if constexpr (std::is_same_v<T, cmd::Project>) return run_project_command(command.command, connection);
    if constexpr (std::is_same_v<T, cmd::Task>) return run_task_command(command.command, connection);
    if constexpr (std::is_same_v<T, cmd::File>) return run_file_command(command.command, connection);
    if constexpr (std::is_same_v<T, cmd::Git>) return run_git_command(command.command, connection);
    if constexpr (std::is_same_v<T, cmd::Logs>) return run_logs_command(command.command, connection);
}

template <class T>
constexpr bool is_resource_command = std::is_same_v<T, cmd::Project> || std::is_same_v<T, cmd::Task> ||
                                     std::is_same_v<T, cmd::File> || std::is_same_v<T, cmd::Git> ||
                                     std::is_same_v<T, cmd::Logs>;

Status run_cert(const cmd::Cert& command) {
    std::filesystem::path config;
    if (command.config) {
        config = *command.config;
    } else {
        VESK_TRY(config, daemon_config_path());
    }
    return run_cert_command(command.name, command.restart, config);
}

template <class T>
constexpr bool is_session_command =
    std::is_same_v<T, cmd::New> || std::is_same_v<T, cmd::Ls> || std::is_same_v<T, cmd::Send> ||
    std::is_same_v<T, cmd::Attach> || std::is_same_v<T, cmd::Kill> || std::is_same_v<T, cmd::Adopt> ||
    std::is_same_v<T, cmd::Open> || std::is_same_v<T, cmd::Tag> || std::is_same_v<T, cmd::Export>;

void print_banner(const connect::DaemonConnection& connection, const std::optional<std::string>& node) {
    if (!connection.daemon_version || !connection.platform) return;
    std::string line = node ? fmt::format("Connected to {} - veskd v{} ({})\n", *node, *connection.daemon_version,
                                          *connection.platform)
                            : fmt::format("Connected to veskd v{} ({})\n", *connection.daemon_version,
                                          *connection.platform);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The request a subcommand sends first, when it is known before the
// connection is: it then goes out right behind `auth`.
template <class T>
std::optional<wire::ClientMessage> first_request(const T&) {
    if constexpr (std::is_same_v<T, cmd::Ls>) return wire::ClientMessage(wire::req::ListSessions{});
    return std::nullopt;
}

// Settings, token, one authenticated connection and the banner.
Result<connect::DaemonConnection> open_connection(const Cli& cli, const Profile* profile,
                                                  const std::optional<wire::ClientMessage>& ahead = std::nullopt) {
    auto logger = log::get("vesk");
    ConnectionSettings settings = resolve_connection_settings(cli, profile);
    std::string token = require_token(cli.token, settings.token, "this command", may_send_local_token(settings));
    if (settings.nodes) {
        logger->info("connecting to daemon (multi-node) nodes={}", fmt::join(*settings.nodes, ","));
        auto connected = connect::connect_any_node<Protocol>(*settings.nodes, token, settings.tls);
        if (!connected) {
            // At debug: the failure report says the same.
            logger->debug("failed to connect to any node error={}", connected.error().message());
            return fail(std::move(connected.error()));
        }
        logger->info("authenticated successfully addr={}", connected->address);
        print_banner(connected->connection, connected->address);
        return std::move(connected->connection);
    }
    std::string addr = fmt::format("{}:{}", settings.host, settings.port);
    logger->info("connecting to daemon addr={}", addr);
    auto connected =
        connect::connect<Protocol>(settings.host, settings.port, settings.tls, token, ahead ? &*ahead : nullptr);
    if (!connected) {
        // At debug: the failure report says the same.
        logger->debug("failed to connect to daemon error={} addr={}", connected.error().message(), addr);
        return fail(std::move(connected.error()));
    }
    logger->info("authenticated successfully");
    print_banner(*connected, std::nullopt);
    return std::move(*connected);
}

Status dispatch(const Cli& cli, const Profile* profile) {
    return std::visit(
        [&]<class T>(const T& command) -> Status {
            if constexpr (std::is_same_v<T, cmd::Version>) {
                run_version_command();
                return {};
            } else if constexpr (std::is_same_v<T, cmd::Daemon>) {
                return run_daemon_command(command.command);
            } else if constexpr (std::is_same_v<T, cmd::Profile>) {
                return run_profile_command(command.command);
            } else if constexpr (std::is_same_v<T, cmd::Guide>) {
                run_guide_command();
                return {};
            } else if constexpr (std::is_same_v<T, cmd::Chat>) {
                return run_chat_mcp_command(cli);
            } else if constexpr (std::is_same_v<T, cmd::Team>) {
                if (std::holds_alternative<cmd::team::Mcp>(command.command)) return run_team_mcp_command(cli);
                if (!serves_team_command(command.command)) return not_available(cli.command);
                if (std::holds_alternative<cmd::team::Status>(command.command)) team_status_needs_connection();
                VESK_TRY(auto connection, open_connection(cli, profile));
                return run_team_command(command.command, connection);
            } else if constexpr (std::is_same_v<T, cmd::Ps>) {
                return run_ps_command();
            } else if constexpr (std::is_same_v<T, cmd::Install>) {
                return run_install(command);
            } else if constexpr (std::is_same_v<T, cmd::Update>) {
                return run_self_update(command);
            } else if constexpr (std::is_same_v<T, cmd::Cert>) {
                return run_cert(command);
            } else if constexpr (std::is_same_v<T, cmd::Internal>) {
                return run_internal_command(command.command, cli);
            } else if constexpr (is_session_command<T>) {
                VESK_TRY(auto connection, open_connection(cli, profile, first_request(command)));
                return run_session_command(command, connection);
            } else if constexpr (is_cluster_command<T>) {
                VESK_TRY(auto connection, open_connection(cli, profile));
                return run_cluster_command(command, connection);
            } else if constexpr (is_resource_command<T>) {
                VESK_TRY(auto connection, open_connection(cli, profile));
                return run_resource_command(command, connection);
            } else {
                return not_available(cli.command);
            }
        },
        cli.command);
}

// The subcommands that make no update request at all.
bool starts_update_check(const Commands& command) {
    return !std::holds_alternative<cmd::Guide>(command) && !std::holds_alternative<cmd::Ps>(command) &&
           !std::holds_alternative<cmd::Version>(command) && !std::holds_alternative<cmd::Install>(command) &&
           !std::holds_alternative<cmd::Update>(command) && !std::holds_alternative<cmd::Cert>(command) &&
           !std::holds_alternative<cmd::Profile>(command);
}

// Whether the subcommand ran over the runner's daemon connection.
bool is_connected_command(const Commands& command) {
    return std::visit(
        []<class T>(const T& c) {
            if constexpr (std::is_same_v<T, cmd::Team>) return !std::holds_alternative<cmd::team::Mcp>(c.command);
            return is_session_command<T> || is_cluster_command<T> || is_resource_command<T>;
        },
        command);
}

// After a connected subcommand succeeded: the newer version, when the check
// has it within the wait. It goes to standard error, so JSON on standard
// output stays exact.
void show_update_notice(const Cli& cli, const UpdateCheck& check) {
    if (!is_connected_command(cli.command)) return;
    auto newer = check.wait_for(update_notice_wait);
    if (!newer) return;
    std::string text = update_notice_text(*newer);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// A standard stream closed by the caller would hand its number to the next
// file the program opens (an event counter, the daemon's socket): input
// would be read from that and results written into it. Each closed one is
// held by the null device opened the other way, so that using it still
// fails, as on a closed stream.
void hold_closed_standard_streams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held < 0) continue;
        // The lowest free number is this one; dup2 in case it was not.
        if (held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

// "Error: ", the message and its "Caused by:" list.
std::string failure_report(const Error& error) {
    std::string report = error.report();
    // A daemon's refusal fails as "error: " and its message; under the
    // runner's own "Error: " that word would be said twice.
    constexpr std::string_view refusal = "error: ";
    if (report.starts_with(refusal)) report.erase(0, refusal.size());
    // Its messages may come from a daemon: no sequence of theirs reaches the terminal.
    return fmt::format("Error: {}\n", shown_lines(report));
}

}  // namespace

int run(int argc, char** argv) {
    hold_closed_standard_streams();
    migrate_env_prefix();
    set_up_logging();

    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parse_cli(words, args::process_env());
    if (const auto* exit = std::get_if<args::Exit>(&parsed)) {
        exchange::print_out(exit->out);
        std::fputs(exit->err.c_str(), stderr);
        // Help that went nowhere is no help shown.
        if (int error = exchange::stdout_failure(); error != 0 && exit->status == 0) {
            std::string report = failure_report(exchange::stdout_failure_error(error));
            std::fwrite(report.data(), 1, report.size(), stderr);
            return 1;
        }
        return exit->status;
    }
    const Cli& cli = std::get<Cli>(parsed);
    Profiles profiles = loaded_profiles();
    const Profile* profile = find_profile(profiles, cli.profile);

    std::optional<UpdateCheck> check;
    if (starts_update_check(cli.command)) check = UpdateCheck::start();
    auto result = dispatch(cli, profile);
    // Results that could not be written out: the command did not do its work.
    if (int error = exchange::stdout_failure(); result && error != 0) {
        result = fail(exchange::stdout_failure_error(error));
    }
    int status = 0;
    if (result) {
        std::fflush(stdout);
        if (check) show_update_notice(cli, *check);
        if (check) check->quiet();
    } else {
        if (check) check->quiet();
        log::flush_all();
        std::fflush(stdout);
        std::string report = failure_report(result.error());
        std::fwrite(report.data(), 1, report.size(), stderr);
        status = 1;
    }
    log::flush_all();
    std::fflush(stdout);
    if (check && !check->join_if_finished()) end_program(status);
    return status;
}

}  // namespace vesk::cli
