// The daemon of this machine, without any daemon connection: its status,
// start, stop, restart and removal through its service (a systemd unit, or a
// daemon started directly where systemd does not run), and its installation
// through `vesk install --non-interactive --json`.
#include <chrono>
#include <thread>

#include <algorithm>

#include <fmt/format.h>

#include "app/core/commands.hpp"
#include "app/core/commands/update_texts.hpp"
#include "app/core/commands/blocking.hpp"
#include "app/core/commands/local_daemon.hpp"
#include "app/core/connection.hpp"
#include "app/core/state.hpp"
#include "cli/connect/utf8.hpp"
#include "wire/requests/cluster.hpp"
#include "platform/program_files.hpp"
#include "platform/run.hpp"
#include "platform/service.hpp"
#include "update/local_update.hpp"
#include "util/log.hpp"

namespace vesk::app {
namespace {

auto logger() { return log::get("vesk_app_lib::commands::install"); }

constexpr const char* no_daemon_program = "daemon binary not found - run Install first";

// The service as the installed daemon and its config.toml make it.
Result<platform::DaemonService> local_service() {
    VESK_TRY(auto config, update::local_daemon_config_path());
    auto address = update::read_config_listen_address(config).value_or(update::ListenAddress{});
    return platform::DaemonService{.program = platform::installed_daemon_program(),
                                   .config = config,
                                   .ready_host = address.bind,
                                   .ready_port = address.port};
}

bool daemon_installed() {
    std::error_code ec;
    return std::filesystem::exists(platform::installed_daemon_program(), ec);
}

CommandAnswer status_body() {
    auto control = platform::ServiceControl::detect();
    auto program = platform::installed_daemon_program();
    bool installed = daemon_installed();
    std::optional<std::string> version = installed ? read_binary_version(program) : std::nullopt;
    json::Object status{
        {"installed", json::Value(installed)},
        {"binary_path", installed ? json::Value(program.string()) : json::Value()},
        {"running", json::Value(control.running())},
        {"service_installed", json::Value(control.registered())},
        {"version", version ? json::Value(*version) : json::Value()},
    };
    return answer_value(json::Value(std::move(status)));
}

// A started daemon comes back at the next login, a stopped one stays
// stopped; whether the unit could be switched does not stop the command.
void switch_autostart(const platform::ServiceControl& control, bool on, const char* command) {
    if (!control.registered()) return;
    auto switched = on ? control.start_automatically() : control.start_manually();
    if (!switched) logger()->warn("{}: automatic start: {}", command, error_chain(switched.error()));
}

CommandAnswer start_body() {
    if (!daemon_installed()) return answer_error(no_daemon_program);
    auto service = local_service();
    if (!service) return answer_error(error_chain(service.error()));
    auto control = platform::ServiceControl::detect();
    switch_autostart(control, true, "start_daemon");
    auto started = control.start(*service);
    if (!started) return answer_error("failed to start daemon: " + error_chain(started.error()));
    return answer_null();
}

CommandAnswer stop_body() {
    auto control = platform::ServiceControl::detect();
    auto stopped = control.stop();
    if (!stopped) return answer_error(error_chain(stopped.error()));
    switch_autostart(control, false, "stop_daemon");
    return answer_null();
}

CommandAnswer autostart_body() {
    switch_autostart(platform::ServiceControl::detect(), true, "join_local_to_cluster");
    return answer_null();
}

CommandAnswer restart_body() {
    if (!daemon_installed()) return answer_error(no_daemon_program);
    auto service = local_service();
    if (!service) return answer_error(error_chain(service.error()));
    auto restarted = platform::ServiceControl::detect().restart(*service);
    if (!restarted) return answer_error("failed to start daemon: " + error_chain(restarted.error()));
    return answer_null();
}

// Only the daemon program goes: its folder, `vesk`, config.toml and the logs stay.
CommandAnswer uninstall_body() {
    if (auto removed = platform::ServiceControl::detect().uninstall(); !removed) {
        logger()->warn("uninstall_daemon: removing the service: {}", error_chain(removed.error()));
    }
    auto program = platform::installed_daemon_program();
    if (!daemon_installed()) return answer_error("daemon binary not found");
    std::error_code ec;
    std::filesystem::remove(program, ec);
    if (ec) return answer_error(fmt::format("failed to remove {}: {}", program.string(), ec.message()));
    return answer_null();
}

Task<CommandAnswer> daemon_status(AppState&, const Args&) {
    std::function<CommandAnswer()> answer_work = status_body;
    auto answer = co_await run_blocking(std::move(answer_work));
    co_return answer;
}

Task<CommandAnswer> start_daemon(AppState&, const Args&) {
    std::function<CommandAnswer()> answer_work = start_body;
    auto answer = co_await run_blocking(std::move(answer_work));
    co_return answer;
}

Task<CommandAnswer> stop_daemon(AppState&, const Args&) {
    std::function<CommandAnswer()> answer_work = stop_body;
    auto answer = co_await run_blocking(std::move(answer_work));
    co_return answer;
}

Task<CommandAnswer> restart_daemon(AppState&, const Args&) {
    std::function<CommandAnswer()> answer_work = restart_body;
    auto answer = co_await run_blocking(std::move(answer_work));
    co_return answer;
}

Task<CommandAnswer> uninstall_daemon(AppState&, const Args&) {
    std::function<CommandAnswer()> answer_work = uninstall_body;
    auto answer = co_await run_blocking(std::move(answer_work));
    co_return answer;
}

// ---- installation ----

// The killed daemon's ports are let go of before the installer starts.
constexpr auto orphan_stop_pause = std::chrono::milliseconds(800);

struct InstallArgs {
    std::optional<std::string> name;
    std::optional<std::uint16_t> port;
    std::optional<std::string> bind;
    std::optional<std::string> user_secret;
};

std::vector<std::string> installer_argv(const InstallArgs& a) {
    std::vector<std::string> argv{find_bundled_cli(), "install", "--non-interactive", "--json"};
    if (a.name) argv.insert(argv.end(), {"--name", *a.name});
    if (a.port) argv.insert(argv.end(), {"--port", std::to_string(*a.port)});
    if (a.bind) argv.insert(argv.end(), {"--bind", *a.bind});
    if (a.user_secret) argv.insert(argv.end(), {"--user-secret", *a.user_secret});
    return argv;
}

// The port the installed daemon will take: the one asked for, else the one
// config.toml names already, else the daemon's default.
std::uint16_t install_port(const InstallArgs& a) {
    if (a.port) return *a.port;
    auto config = update::local_daemon_config_path();
    auto address = config ? update::read_config_listen_address(*config) : std::nullopt;
    return address.value_or(update::ListenAddress{}).port;
}

// A daemon the service did not stop (one started by hand, or by an app that
// has ended since) would keep the port, and the new daemon would die on it.
void stop_orphan_daemon(const InstallArgs& a) {
    auto pid = platform::daemon_listening_on(install_port(a));
    if (!pid) return;
    logger()->info("install_daemon: killing orphan veskd process before install");
    if (auto stopped = platform::stop_daemon_process(*pid); !stopped)
        logger()->warn("install_daemon: {}", error_chain(stopped.error()));
    std::this_thread::sleep_for(orphan_stop_pause);
}

// Runs the installer; the summary's JSON text, or the error.
CommandAnswer run_installer(const InstallArgs& a) {
    logger()->info("install_daemon: starting installation");
    logger()->info("install_daemon: stopping veskd service (if present) before install");
    auto control = platform::ServiceControl::detect();
    (void)control.stop();
    stop_orphan_daemon(a);
    auto argv = installer_argv(a);
    auto program = argv.front();
    auto run = platform::run_program({.argv = std::move(argv)});
    if (!run) return answer_error(fmt::format("failed to run {}: {}", program, run.error().message()));
    // The page's bridge carries text only: bytes that are not UTF-8 become U+FFFD.
    run->out = connect::utf8_lossy(run->out);
    run->err = connect::utf8_lossy(run->err);
    if (!run->succeeded()) {
        std::string combined = run->out + run->err;
        if (is_access_denied(combined)) {
            logger()->error("install_daemon: permission denied");
            return answer_error(
                "Administrator privileges are required to install to this directory.\n"
                "Please run the app as Administrator, or use 'vesk install' in an elevated terminal.");
        }
        logger()->error("install_daemon: kq install failed: {}", combined);
        return answer_error(std::move(combined));
    }
    auto summary = parse_install_summary(run->out);
    if (!summary) return answer_error(std::move(summary.error()));
    logger()->info("install_daemon: installation complete - node={}, port={}", summary->node_name, summary->port);
    return install_result_json(*summary);
}

// The daemon as a service of this machine: the unit written and enabled
// (systemd), then started.
CommandAnswer register_body() {
    if (!daemon_installed()) return answer_error("daemon binary not found - run Install first");
    auto service = local_service();
    if (!service) return answer_error(error_chain(service.error()));
    auto control = platform::ServiceControl::detect();
    if (auto installed = control.install(*service); !installed) return answer_error(error_chain(installed.error()));
    if (auto started = control.restart(*service); !started) return answer_error(error_chain(started.error()));
    return answer_null();
}

std::uint64_t now_ms() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

// The new daemon's profile, in place of one of the same name.
void save_install_profile(AppState& state, const InstallResult& r) {
    ConnectionProfile profile{.name = r.node_name,
                              .nodes = {NodeEntry{.address = fmt::format("{}:{}", local_host_of(r.bind), r.port)}},
                              .token = r.token,
                              .updated_at = now_ms()};
    auto it = std::find_if(state.profiles.begin(), state.profiles.end(),
                           [&](const ConnectionProfile& p) { return p.name == r.node_name; });
    if (it != state.profiles.end()) {
        *it = std::move(profile);
    } else {
        state.profiles.push_back(std::move(profile));
    }
    state.save_profiles_now();
}

Task<CommandAnswer> install_daemon(AppState& state, const Args& args) {
    InstallArgs a;
    VESK_ARG(a.name, args.optional<std::string>("name"));
    VESK_ARG(a.port, args.optional<std::uint16_t>("port"));
    VESK_ARG(a.bind, args.optional<std::string>("bind"));
    VESK_ARG(a.user_secret, args.optional<std::string>("userSecret"));
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [a] { return run_installer(a); };
    auto installed = co_await run_blocking(std::move(body));
    if (!installed) co_return installed;
    auto summary = parse_install_summary(*installed);
    if (!summary) co_return answer_error(std::move(summary.error()));
    save_install_profile(state, *summary);
    std::function<CommandAnswer()> registered_work = register_body;
    auto registered = co_await run_blocking(std::move(registered_work));
    if (!registered) co_return answer_error("daemon installed but service registration failed: " + registered.error());
    co_return installed;
}

// ---- joining the connected cluster ----

// The old daemon has this long to let go of its ports before the new one starts.
constexpr auto restart_pause = std::chrono::milliseconds(600);

Task<CommandAnswer> join_local_to_cluster(AppState& state, const Args& args) {
    VESK_ARG(auto local_ip, args.required<std::string>("localIp"));
    VESK_ARG(auto cluster_token, args.required<std::string>("clusterToken"));
    VESK_ARG(auto remote_peers, args.required<std::vector<std::string>>("remotePeers"));
    auto local_peer = write_join_config(local_ip, cluster_token, remote_peers);
    if (!local_peer) co_return answer_error(local_peer.error());
    // The connected cluster is asked to take this machine's peer address;
    // without a connection, or when it cannot be queued, the join goes on.
    if (auto writer = state.writer()) {
        auto peers = remote_peers;
        if (std::find(peers.begin(), peers.end(), *local_peer) == peers.end()) peers.push_back(*local_peer);
        wire::ClientMessage request = wire::req::UpdateClusterConfig{.peers = std::move(peers),
                                                                     .advertise_addresses = std::nullopt,
                                                                     .user_secret = std::nullopt,
                                                                     .default_pty_shell = std::nullopt,
                                                                     .default_session_user = std::nullopt,
                                                                     .keyboard_shortcuts = std::nullopt,
                                                                     .tunnel_enabled = std::nullopt};
        auto held = *writer;
        (void)co_await held->send_message(request);
    }
    std::function<CommandAnswer()> stop_work = stop_body;
    (void)co_await run_blocking(std::move(stop_work));
    net::steady_timer pause(state.executor);
    pause.expires_after(restart_pause);
    co_await pause.async_wait(net::as_tuple(net::use_awaitable));
    // A member of a cluster comes back with the machine; whether the unit
    // could be switched does not stop the join.
    std::function<CommandAnswer()> autostart_work = autostart_body;
    (void)co_await run_blocking(std::move(autostart_work));
    std::function<CommandAnswer()> start_work = start_body;
    auto started = co_await run_blocking(std::move(start_work));
    co_return started;
}

const CommandRow rows[] = {
    {"join_local_to_cluster", join_local_to_cluster},
    {"daemon_status", daemon_status},     {"start_daemon", start_daemon},         {"stop_daemon", stop_daemon},
    {"restart_daemon", restart_daemon},   {"uninstall_daemon", uninstall_daemon}, {"install_daemon", install_daemon},
};

}  // namespace

std::span<const CommandRow> install_commands() { return rows; }

}  // namespace vesk::app
