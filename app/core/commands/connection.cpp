// connect, disconnect, is_connected, probe_connection, and the reconnect to
// a leader that redirected commands use.
#include "app/core/commands/connection.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "app/core/commands.hpp"
#include "app/core/event_loop.hpp"
#include "app/core/state.hpp"
#include "util/host_port.hpp"
#include "util/log.hpp"
#include "wire/json_writer.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::app {
namespace {

auto logger() { return log::get("vesk_app_lib::commands::connection"); }

void write_optional(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
    w.key(key);
    if (v) {
        w.string(*v);
    } else {
        w.null();
    }
}

Task<> send_cluster_requests(std::shared_ptr<WsWriter> writer) {
    wire::ClientMessage status(wire::RequestKind::ClusterStatus);
    wire::ClientMessage config(wire::RequestKind::GetClusterConfig);
    (void)co_await writer->send_message(status);
    (void)co_await writer->send_message(config);
}

void empty_session_state(AppState& state) {
    state.sessions.clear();
    state.attached_sessions.clear();
}

Task<CommandAnswer> connect_command(AppState& state, const Args& args) {
    VESK_ARG(auto addresses, args.required<std::vector<std::string>>("addresses"));
    VESK_ARG(auto token, args.required<std::string>("token"));
    VESK_ARG(auto use_tls, args.optional<bool>("useTls"));
    VESK_ARG(auto profile_name, args.optional<std::string>("profileName"));
    VESK_ARG(auto iroh_nodes, args.optional<std::vector<IrohNodeArg>>("irohNodes"));
    VESK_ARG(auto preferred_addresses, args.optional<std::uint64_t>("preferredAddressCount"));
    VESK_ARG(auto preferred_iroh, args.optional<std::uint64_t>("preferredIrohCount"));
    ConnectRequest request;
    request.addresses = std::move(addresses);
    request.token = std::move(token);
    request.use_tls = use_tls.value_or(false);
    request.profile_name = std::move(profile_name);
    request.iroh_nodes = iroh_nodes.value_or(std::vector<IrohNodeArg>{});
    request.preferred_address_count = preferred_addresses.value_or(request.addresses.size());
    request.preferred_iroh_count = preferred_iroh.value_or(request.iroh_nodes.size());
    auto result = co_await connect_to_daemon(state, std::move(request));
    if (!result) co_return answer_error(std::move(result).error());
    co_return connect_result_text(*result);
}

Task<CommandAnswer> is_connected_command(AppState& state, const Args&) {
    co_return answer_value(json::Value(state.active_connection.has_value()));
}

Task<CommandAnswer> disconnect_command(AppState& state, const Args&) {
    logger()->info("disconnect: disconnecting from daemon");
    ++state.attempt;
    state.clear_active_connection();
    empty_session_state(state);
    co_return answer_null();
}

// Beyond this a probe's deadline is no deadline: the clock could not hold it.
constexpr std::chrono::hours longest_probe{24 * 365 * 100};

Task<CommandAnswer> probe_connection_command(AppState& state, const Args& args) {
    VESK_ARG(auto timeout_ms, args.required<std::uint64_t>("timeoutMs"));
    if (!state.active_connection) co_return answer_value(json::Value(false));
    auto writer = state.active_connection->writer;
    auto baseline = state.last_pong_ms;
    // The limit counts from the call, so a full queue cannot hold the probe
    // past it.
    auto limit = std::chrono::duration_cast<Millis>(longest_probe);
    if (timeout_ms < static_cast<std::uint64_t>(limit.count())) limit = Millis(static_cast<Millis::rep>(timeout_ms));
    auto deadline = std::chrono::steady_clock::now() + limit;
    WsMessage ping{WsMessage::Kind::ping, {}};
    auto queued = co_await writer->enqueue(SendQueue::priority, std::move(ping), limit);
    if (!queued && queued.error().message() == no_room_text) co_return answer_value(json::Value(false));
    if (!queued) co_return answer_error(queued.error().message());
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) co_return answer_value(json::Value(false));
        co_await sleep_for(state.times.probe_poll);
        if (state.last_pong_ms > baseline) co_return answer_value(json::Value(true));
    }
}

constexpr CommandRow rows[] = {
    {"connect", connect_command},
    {"is_connected", is_connected_command},
    {"disconnect", disconnect_command},
    {"probe_connection", probe_connection_command},
};

}  // namespace

std::span<const CommandRow> connection_commands() { return rows; }

CommandAnswer connect_result_text(const ConnectResult& r) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("address");
    w.string(r.address);
    write_optional(w, "daemon_version", r.daemon_version);
    write_optional(w, "platform", r.platform);
    write_optional(w, "cluster_token", r.cluster_token);
    write_optional(w, "effective_token", r.effective_token);
    write_optional(w, "connection_id", r.connection_id);
    w.end_object();
    return out;
}

Task<std::expected<ConnectResult, std::string>> connect_to_daemon(AppState& state, ConnectRequest request) {
    logger()->info("connect: initiating connection address_count={} iroh_count={} use_tls={}",
                   request.addresses.size(), request.iroh_nodes.size(), request.use_tls);
    if (request.addresses.empty() && request.iroh_nodes.empty()) {
        co_return std::unexpected(std::string("at least one address is required"));
    }
    RaceRequest race;
    for (std::size_t i = 0; i < request.addresses.size(); ++i) {
        race.targets.push_back(RaceTarget{false, request.addresses[i], std::nullopt, i >= request.preferred_address_count});
    }
    for (std::size_t j = 0; j < request.iroh_nodes.size(); ++j) {
        const auto& node = request.iroh_nodes[j];
        race.targets.push_back(RaceTarget{true, node.id, node.relay_url, j >= request.preferred_iroh_count});
    }
    std::uint64_t attempt_id = ++state.attempt;
    state.clear_active_connection();
    empty_session_state(state);
    race.token = request.token;
    if (request.profile_name) {
        for (const auto& p : state.profiles) {
            if (p.name == *request.profile_name) {
                if (p.cluster_token) race.token = *p.cluster_token;
                break;
            }
        }
    }
    race.client_name = request.profile_name;
    race.use_tls = request.use_tls;
    race.prefer_leader = true;
    auto won = co_await race_connect(std::move(race), state.times, state.candidate_observer);
    if (!won) {
        logger()->warn("connect: connection failed error={}", won.error().message());
        co_return std::unexpected(won.error().message());
    }
    logger()->info("connect: connected address={}", won->label);
    AuthenticatedConnection connection = std::move(won->connection);
    std::optional<std::string> effective_token;
    if (connection.adoption_mode) {
        if (!connection.peer_token) {
            co_return std::unexpected(std::string("adoption mode: server did not return a peer token"));
        }
        logger()->info("connect: adoption mode - reconnecting with real token address={}", won->label);
        std::string peer_token = *connection.peer_token;
        connection.socket->close();
        auto again = co_await connect_target(won->label, peer_token, request.profile_name, request.use_tls, state.times,
                                             relay_url_for(won->label, request.iroh_nodes));
        if (!again) co_return std::unexpected(again.error().error.message());
        connection = std::move(*again);
        effective_token = connection.cluster_token ? *connection.cluster_token : peer_token;
    }
    // A socket that closed during the attempt is never installed.
    if (!connection.socket->is_open()) {
        co_return std::unexpected(std::string("connection closed during connect"));
    }
    ConnectionIdentity identity{won->label, effective_token.value_or(request.token), connection.cluster_token,
                                request.profile_name, connection.tls_used};
    auto record = start_connection(state, connection, identity, attempt_id);
    auto writer = record.writer;
    if (!state.install_active_connection_if_current(std::move(record), attempt_id)) {
        logger()->info("connect: superseded by a newer attempt - dropping socket address={}", won->label);
        co_return std::unexpected(std::string("connection attempt superseded"));
    }
    if (request.profile_name) {
        for (auto& p : state.profiles) {
            if (p.name != *request.profile_name) continue;
            bool changed = false;
            if (connection.cluster_token && p.cluster_token != connection.cluster_token) {
                p.cluster_token = connection.cluster_token;
                changed = true;
            }
            // A tunnel connection says nothing about TLS; a direct one that
            // got TLS without asking records it, and asking for TLS never
            // ends on a plain socket (open_websocket does not fall back).
            if (!connection.tunnel && p.use_tls != connection.tls_used && connection.tls_used) {
                p.use_tls = true;
                changed = true;
            }
            if (changed) state.save_profiles_now();
            break;
        }
    }
    state.connection_id = connection.connection_id;
    co_await send_cluster_requests(writer);
    ConnectResult result{won->label, connection.daemon_version, connection.platform, connection.cluster_token,
                         effective_token, state.connection_id};
    co_return result;
}

Task<std::expected<ConnectResult, std::string>> reconnect_inner(AppState& state, std::string leader) {
    logger()->info("reconnect_inner: reconnecting to leader leader={}", leader);
    if (state.active_connection && state.active_connection->address == leader) {
        logger()->info("reconnect_inner: already connected to leader");
        auto& c = *state.active_connection;
        co_return ConnectResult{leader, c.daemon_version, c.platform, c.cluster_token, std::nullopt, state.connection_id};
    }
    if (!state.active_connection) co_return std::unexpected(std::string("not connected"));
    auto previous = *state.active_connection;
    auto colon = leader.rfind(':');
    if (colon == std::string::npos) co_return std::unexpected(std::string("invalid leader address: missing port"));
    auto port = parse_port_text(std::string_view(leader).substr(colon + 1));
    if (!port) co_return std::unexpected(std::string("invalid port in leader address"));
    std::string host = leader.substr(0, colon);
    std::uint64_t attempt_id = ++state.attempt;
    state.clear_active_connection();
    empty_session_state(state);
    std::string token = previous.cluster_token.value_or(previous.token);
    std::string connected_to = leader;
    DirectTarget leader_target{host, *port, previous.use_tls};
    auto first = co_await connect_and_authenticate(std::move(leader_target), token,
                                                   previous.profile_name, false, true, state.times);
    if (!first && !first.error().leader_address) co_return std::unexpected(first.error().error.message());
    if (!first) {
        const std::string redirect_to = *first.error().leader_address;
        logger()->info("reconnect_inner: following redirect to actual leader redirect_to={}", redirect_to);
        auto parsed = parse_daemon_address(redirect_to);
        if (!parsed) co_return std::unexpected("invalid redirect address: " + redirect_to);
        DirectTarget redirect_target{parsed->host, parsed->port, previous.use_tls};
        first = co_await connect_and_authenticate(std::move(redirect_target), token,
                                                  previous.profile_name, false, false, state.times);
        if (!first) co_return std::unexpected(first.error().error.message());
        connected_to = redirect_to;
    }
    auto& connection = *first;
    if (!connection.socket->is_open()) co_return std::unexpected(std::string("connection closed during reconnect"));
    auto cluster_token = connection.cluster_token ? connection.cluster_token : previous.cluster_token;
    // A reconnect keeps the previous connection's TLS flag as it was.
    ConnectionIdentity identity{connected_to, token, cluster_token, previous.profile_name, previous.use_tls};
    auto record = start_connection(state, connection, identity, attempt_id);
    auto writer = record.writer;
    if (!state.install_active_connection_if_current(std::move(record), attempt_id)) {
        logger()->info("reconnect_inner: superseded by a newer attempt - dropping socket address={}", connected_to);
        co_return std::unexpected(std::string("connection attempt superseded"));
    }
    co_await send_cluster_requests(writer);
    state.connection_id = connection.connection_id;
    co_return ConnectResult{connected_to, connection.daemon_version, connection.platform, cluster_token, std::nullopt,
                            state.connection_id};
}

}  // namespace vesk::app
