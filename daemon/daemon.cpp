#include "daemon/daemon.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "daemon/agent_docs/agent_files.hpp"
#include "daemon/tunnel/tunnel_service.hpp"
#include "tunnel/endpoint.hpp"
#include "daemon/agents/agent_sessions.hpp"
#include "daemon/server/baseline.hpp"
#include "daemon/chats/chats.hpp"
#include "daemon/cluster/announcer.hpp"
#include "daemon/cluster/cluster_lists.hpp"
#include "daemon/cluster/cluster_service.hpp"
#include "daemon/cluster/config_join.hpp"
#include "daemon/cluster/task_moves.hpp"
#include "daemon/notes/notes_service.hpp"
#include "wire/messages/core.hpp"
#include "wire/server_message.hpp"
#include "daemon/projects/files.hpp"
#include "daemon/projects/git.hpp"
#include "daemon/sessions/holder.hpp"
#include "daemon/server/limits.hpp"
#include "daemon/providers/open_router_key.hpp"
#include "daemon/ssh/ssh_service.hpp"
#include "daemon/updates/updates_service.hpp"
#include "platform/dirs.hpp"
#include "platform/processes.hpp"
#include "util/env.hpp"
#include "util/host_port.hpp"
#include "util/log.hpp"
#include "util/secret_box.hpp"
#include "util/version.hpp"

namespace vesk::daemon {
namespace {

constexpr const char* usage = "usage: veskd [--config PATH]\n       veskd --version\n";
constexpr const char* log_file_name = "veskd.log";
// veskd.log is renamed to veskd.1.log past this size; two older ones are kept.
constexpr std::size_t default_log_max_bytes = 10 * 1024 * 1024;
constexpr std::size_t kept_log_files = 2;

struct Arguments {
    std::optional<std::filesystem::path> config;
    bool version = false;
};

Result<Arguments> parse_arguments(int argc, char** argv) {
    Arguments out;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--version" || arg == "-V") {
            out.version = true;
        } else if (arg == "--config") {
            if (i + 1 >= argc) return fail("--config needs a path");
            out.config = argv[++i];
        } else if (arg.rfind("--config=", 0) == 0) {
            out.config = std::string(arg.substr(9));
        } else {
            return fail(fmt::format("unexpected argument '{}'", arg));
        }
    }
    return out;
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "my-node";
    return name;
}

// Stops the program cleanly on SIGTERM, SIGINT or SIGHUP (a hang-up is a
// stop, not a reload: there is nothing to reload without a restart). The
// signals are blocked in every thread (threads inherit the mask) and taken
// here synchronously; SIGCHLD is blocked too, for the session manager to
// take through a descriptor.
sigset_t block_stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigset_t blocked = set;
    sigaddset(&blocked, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit (ulimit -f, a unit's LimitFSIZE) fails with
    // EFBIG and is told to the client, instead of ending the daemon.
    ::signal(SIGXFSZ, SIG_IGN);
    return set;
}

int wait_for_stop_signal(const sigset_t& set) {
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    return signal_number;
}

// Where this daemon reaches its own port: loopback when it listens on every
// address, else the address it is bound to.
std::string loopback_or_bind(const DaemonConfig& config) {
    bool any = config.bind == "0.0.0.0" || config.bind == "::" || config.bind.empty();
    return any ? std::string("127.0.0.1") : config.bind;
}

// How clients reach this node: the bound address, or for a wildcard the
// first advertised or local address.
std::string client_host(const DaemonConfig& config) {
    bool any = config.bind == "0.0.0.0" || config.bind == "::" || config.bind.empty();
    if (!any) return config.bind;
    if (config.cluster && !config.cluster->advertise_addresses.empty()) {
        if (auto hp = parse_host_port(config.cluster->advertise_addresses.front())) return hp->host;
    }
    auto local = local_addresses();
    return local.empty() ? std::string("127.0.0.1") : local.front();
}

std::filesystem::path cluster_dir(const std::filesystem::path& data) { return data / "cluster"; }

cluster::ClusterOptions cluster_options(const DaemonConfig& config, const std::string& node_id,
                                        const std::filesystem::path& data, Store& store) {
    return {.data_dir = cluster_dir(data),
            .node_id = node_id,
            .node_name = config.display_name.value_or(host_name()),
            .client_host = client_host(config),
            .client_port = config.port,
            .peer_port = config.cluster ? config.cluster->peer_port : default_peer_port,
            .addresses = local_addresses(),
            .default_pty_shell = config.default_pty_shell,
            .default_session_user = config.default_session_user,
            .tls_enabled = config.tls_cert.has_value(),
            .tls_pin = config.tls_cert ? cluster::certificate_pin(*config.tls_cert).value_or("") : "",
            .config_user_secret = config.user_secret && !config.user_secret->empty(),
            .secrets_key = data / "secrets.key",
            .store = store};
}

ServerOptions server_options(const DaemonConfig& config, const std::string& node_name) {
    ServerOptions o{.bind = config.bind,
                    .port = config.port,
                    .tls_cert = config.tls_cert,
                    .tls_key = config.tls_key,
                    .node_name = node_name,
                    .version = std::string(version)};
    const auto& l = config.limits;
    if (l.unauthenticated_timeout_ms) o.unauthenticated_timeout = std::chrono::milliseconds(*l.unauthenticated_timeout_ms);
    if (l.max_unauthenticated) o.max_unauthenticated = *l.max_unauthenticated;
    if (l.max_unauthenticated_per_address) o.max_unauthenticated_per_address = *l.max_unauthenticated_per_address;
    if (l.idle_timeout_secs) o.idle_timeout = std::chrono::seconds(*l.idle_timeout_secs);
    o.message_limit = request_size_limit;
    return o;
}

Result<DaemonConfig> load(const Arguments& args, std::filesystem::path& path) {
    if (args.config) {
        path = *args.config;
    } else {
        VESK_TRY(path, default_config_path());
    }
    return load_config(path);
}

}  // namespace

int run(int argc, char** argv) {
    // A terminal holder of a kept session (daemon/sessions/holder.hpp), started by a
    // daemon: not for people to run.
    if (argc > 1 && std::string_view(argv[1]) == "--hold") return run_holder(argc, argv);
    migrate_env_prefix();
    auto args = parse_arguments(argc, argv);
    if (!args) {
        fmt::print(stderr, "veskd: {}\n{}", args.error().message(), usage);
        return 2;
    }
    if (args->version) {
        fmt::print("veskd {}\n", version);
        return 0;
    }
    auto stop_signals = block_stop_signals();
    // What the daemon writes is its user's alone, whatever the starter's
    // umask; session programs get the starter's umask back.
    auto starter_umask = ::umask(077);
    // Orphans of session programs stay ours, to be found and reaped.
    auto subreaper = platform::become_child_subreaper();

    std::filesystem::path config_path;
    auto config = load(*args, config_path);
    if (!config) {
        fmt::print(stderr, "veskd: {}\n", config.error().report());
        return 1;
    }
    if (auto ok = check_config(*config); !ok) {
        fmt::print(stderr, "veskd: refusing to start: {} ({})\n", ok.error().message(), config_path.string());
        return 1;
    }

    auto state = platform::state_dir();
    if (!state) {
        fmt::print(stderr, "veskd: {}\n", state.error().report());
        return 1;
    }
    auto log_path = *state / log_file_name;
    log::Rotation rotation{.max_bytes = config->limits.log_max_bytes.value_or(default_log_max_bytes),
                           .kept_files = kept_log_files};
    auto logging = ensure_private_dir(*state);
    if (logging) logging = log::init_file(log_path, spdlog::level::info, rotation);
    // A log of an earlier run may predate the private modes.
    if (logging) logging = make_private_file(log_path);
    if (!logging) {
        fmt::print(stderr, "veskd: {}\n", logging.error().report());
        return 1;
    }
    auto logger = log::get("veskd");
    logger->info("veskd {} starting with {}", version, config_path.string());
    if (!subreaper) logger->warn("{}", subreaper.error().report());

    auto data = platform::data_dir();
    auto node_id = data ? stable_node_id(*config, *data) : Result<std::string>(fail(data.error()));
    if (!node_id) {
        fmt::print(stderr, "veskd: {}\n", node_id.error().report());
        return 1;
    }

    std::error_code data_ec;
    std::filesystem::create_directories(*data, data_ec);
    auto store = open_sqlite_store(*data / store_file_name);
    if (!store) {
        fmt::print(stderr, "veskd: {}\n", store.error().report());
        return 1;
    }
    FileWatches watches;
    TeamService teams;
    const char* home = std::getenv("HOME");
    std::filesystem::path home_dir = home && *home ? home : "/";
    auto runtime = platform::runtime_dir();
    // Outlives the session table: an ending SSH session drops what it was given.
    auto ssh_service = ssh::SshService::open(**store, {.key_file = *data / "secrets.key",
                                               .known_hosts = *data / "ssh" / "known_hosts",
                                               .runtime_dir = (runtime ? *runtime : *data / "run") / "ssh",
                                               .askpass_program = std::filesystem::read_symlink("/proc/self/exe", data_ec),
                                               .home = home_dir,
                                               .node_id = Uuid::parse(*node_id) ? std::optional<Uuid>(*Uuid::parse(*node_id))
                                                                                : std::nullopt});
    if (!ssh_service) logger->warn("SSH connections are not available: {}", ssh_service.error().report());
    agent_docs::AgentFiles agent_files(**store, home_dir);

    auto layer = make_message_layer();
    // What the message layer works with outlives the session table: the
    // table's thread tells the layer of the completions its stop brings,
    // and the layer reads the context for them.
    std::unique_ptr<DaemonContext> context;
    // Outlives the session table: the table's last completions are told to it.
    std::optional<agents::AgentSessions> agent_sessions;
    SessionManager sessions({.default_pty_shell = config->default_pty_shell,
                             .program_umask = starter_umask,
                             .keep_sessions = config->persistent_sessions,
                             .saved_sessions_dir = *data / "sessions"},
                            layer.get());
    sessions.restore();
    TaskScheduler tasks(**store,
                        {.clock = TaskClock(std::chrono::seconds(config->tasks.clock_offset_secs.value_or(0)),
                                            config->tasks.clock_rate.value_or(1)),
                         .node_id = Uuid::parse(*node_id) ? std::optional<Uuid>(*Uuid::parse(*node_id)) : std::nullopt},
                        layer.get());
    if (auto started = tasks.start(); !started) {
        fmt::print(stderr, "veskd: {}\n", started.error().report());
        return 1;
    }
    const char* environment_key = std::getenv("OPENROUTER_API_KEY");
    auto open_router_key = providers::OpenRouterKey::open(
        {.config_key = config->openrouter.api_key,
         .environment_key = environment_key ? std::optional<std::string>(environment_key) : std::nullopt,
         .private_file = config_path.parent_path() / providers::private_config_file_name});
    if (!open_router_key) {
        fmt::print(stderr, "veskd: {}\n", open_router_key.error().report());
        return 1;
    }
    agents::OpenRouterSettings open_router{.api_key = (*open_router_key)->key_in_effect()};
    if (config->openrouter.base_url) open_router.base_url = *config->openrouter.base_url;
    auto node_uuid = Uuid::parse(*node_id);
    agent_sessions.emplace(sessions, **store,
                           agents::AgentSessionsOptions{
                               .node_id = node_uuid ? std::optional<Uuid>(*node_uuid) : std::nullopt,
                               .transcripts_dir = *data / "agents",
                               .open_router = std::move(open_router)});
    (*open_router_key)->on_change([&](const std::optional<std::string>& key) { agent_sessions->set_open_router_api_key(key); });
    notes::NotesService notes({.data_dir = *data});
    ChatManager chats(**store, *agent_sessions, sessions,
                      {.chats_dir = *data / "chats",
                       .node_label = config->display_name.value_or(host_name()),
                       .node_id = node_uuid ? std::optional<Uuid>(*node_uuid) : std::nullopt,
                       .notes_vault = [&notes] { return notes.vault_dir(); }});
    auto program = std::filesystem::read_symlink("/proc/self/exe", data_ec);
    auto update_box = SecretBox::open(*data / "secrets.key", "the secrets key");
    if (!update_box) logger->warn("remote update settings are not available: {}", update_box.error().report());
    updates::UpdatesService update_service(
        *data / "clients",
        update_box ? std::make_unique<updates::UpdateSettings>(**store, std::move(*update_box)) : nullptr, program);
    update_service.config = std::filesystem::absolute(config_path, data_ec);
    cluster::ClusterService cluster_service(cluster_options(*config, *node_id, *data, **store));
    cluster_service.resume();
    cluster::TaskMoves task_moves(tasks, cluster_service);
    context.reset(new DaemonContext{.config = *config,
                                    .sessions = sessions,
                                    .log_path = log_path,
                                    .node_name = config->display_name.value_or(host_name()),
                                    .node_id = *node_id,
                                    .attachments_root = *data / "attachments",
                                    .store = **store,
                                    .watches = watches,
                                    .tasks = tasks,
                                    .teams = teams,
                                    .agents = &*agent_sessions,
                                    .chats = &chats,
                                    .notes = &notes,
                                    .open_router = open_router_key->get(),
                                    .ssh = ssh_service ? ssh_service->get() : nullptr,
                                    .agent_files = &agent_files,
                                    .updates = &update_service,
                                    .cluster = &cluster_service,
                                    .task_moves = &task_moves});
    auto options = server_options(*config, context->node_name);
    // The tunnel's clients meet the same bounds before they authenticate.
    const auto pre_auth_bytes = options.unauthenticated_max_bytes;
    const auto pre_auth_per_peer = options.max_unauthenticated_per_address;
    options.http_get = [&config = *config, &update_service, throttle = layer->token_throttle()](const HttpGetRequest& ask) {
        return updates::client_artifact_answer(ask, config, update_service.artifacts, throttle);
    };
    auto server = Server::start(std::move(options), layer->handler_factory(*context));
    if (!server) {
        logger->error("{}", server.error().report());
        log::flush_all();
        fmt::print(stderr, "veskd: {}\n", server.error().report());
        return 1;
    }
    context->port = (*server)->port();
    cluster_service.set_client_port((*server)->port());
    cluster_service.set_own_lists([&store = **store, &tasks] { return cluster::own_lists(store, tasks); });
    cluster_service.start([&layer](const std::string& text) { layer->push_to_all(text); });
    // Asked from here on, so that the member adopting us finds us listening.
    std::optional<cluster::ConfigJoin> config_join;
    if (auto join = cluster::config_join_of(*config, (*server)->port(), client_host(*config));
        join && !cluster_service.clustered()) {
        if (cluster::removed_from(cluster_dir(*data), *join, config_path)) {
            logger->info("config.toml names the cluster this node was removed from; running alone until it is written again");
        } else {
            config_join.emplace(std::move(*join), [&cluster_service] { return cluster_service.clustered(); });
        }
    }
    // What a periodic sync brought in, the pages hear as any change.
    if (auto* outlet = dynamic_cast<agents::AgentOutlet*>(layer.get())) {
        notes.start_periodic_sync([outlet](const notes::SyncOutcome&) {
            outlet->to_all(wire::write_server_message(wire::msg::NotesChanged{}));
        });
    }
    std::unique_ptr<TunnelService> tunnel;
    {
        // The tunnel hands its streams to this daemon's own server, in this
        // process; it goes before the server does.
        auto made = TunnelService::create({.key_path = *data / "tunnel" / "endpoint.key",
                                           .relay_url = config->tunnel.relay_url.value_or(std::string(tunnel::default_relay_url)),
                                           .relay_ca = config->tunnel.relay_ca,
                                           .direct_path = config->tunnel.direct_path,
                                           .attach = [to = server->get()](std::shared_ptr<MessageStream> stream,
                                                                          const std::string& address) {
                                               return to->attach(std::move(stream), address);
                                           },
                                           .unauthenticated_max_bytes = pre_auth_bytes,
                                           .max_unauthenticated_per_peer = pre_auth_per_peer});
        if (!made) logger->warn("relay tunnel unavailable: {}", made.error().report());
        else tunnel = std::move(*made);
    }
    if (tunnel) {
        context->tunnel = tunnel.get();
        cluster_service.set_tunnel_facts([service = tunnel.get()] {
            return cluster::ClusterService::TunnelFacts{
                .enabled = service->enabled(), .endpoint_id = service->endpoint_id(), .relay_url = service->relay_url()};
        });
        cluster_service.set_tunnel_switch([service = tunnel.get()](bool on) -> Status {
            if (!on) {
                service->disable();
                return {};
            }
            return service->enable();
        });
        // The cluster's switch, once set, wins over config.toml.
        if (cluster_service.stored_tunnel_switch().value_or(config->tunnel.enabled)) {
            if (auto on = tunnel->enable(); !on) logger->warn("relay tunnel not started: {}", on.error().report());
        }
    }
    // Chat agents reach this daemon through their tool server, on loopback.
    auto self = std::filesystem::read_symlink("/proc/self/exe", data_ec);
    if (!data_ec && !config->tls_cert) {
        chats.set_tool_server({.program = self.parent_path() / "vesk",
                               .daemon_address = fmt::format("{}:{}", loopback_or_bind(*config), (*server)->port()),
                               .token = config->token.value_or("")});
    }
    // Browsers on the local networks find the daemon by its node id; one
    // only loopback reaches is no news to them.
    std::optional<cluster::Announcer> announcer;
    if (auto scope = cluster::announce_scope(config->bind); scope.announced) {
        announcer.emplace(cluster::Announcement{
            .name = context->node_name, .port = (*server)->port(), .node_id = *node_id, .only_address = scope.only_address});
    } else {
        logger->info("not announced over mDNS: listening on {} only", config->bind);
    }
    fmt::print(stderr, "veskd {} listening on {}:{}{}\n", version, config->bind, (*server)->port(),
               config->tls_cert ? " (TLS)" : "");

    int signal_number = wait_for_stop_signal(stop_signals);
    logger->info("stopping on signal {}", signal_number);
    // A git run waiting on a slow remote would hold the stop for minutes.
    git::end_all_runs();
    // Runs end while their clients can still hear of it.
    tasks.stop();
    // Gone before a restart too: the next program announces itself.
    announcer.reset();
    config_join.reset();
    cluster_service.set_tunnel_facts({});
    cluster_service.set_tunnel_switch({});
    cluster_service.stop();
    cluster_service.set_own_lists({});
    context->tunnel = nullptr;
    tunnel.reset();
    (*server)->stop();
    server->reset();
    layer->stop();
    teams.stop();
    agent_sessions->stop();
    sessions.stop();
    logger->info("stopped");
    log::flush_all();
    if (auto next = updates::restart_requested()) {
        logger->info("starting {}", next->string());
        log::flush_all();
        updates::restart_now(*next, argv);
    }
    return 0;
}

}  // namespace vesk::daemon
