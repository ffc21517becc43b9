// Remote updates before and around a daemon: the manifest checked directly
// over HTTPS, the connected daemon's update settings, and the requests that
// ask the daemons to update, restart, set up TLS or the relay tunnel. Each
// request is queued on the active connection and answered null; what the
// daemons report comes back as acknowledgement events.
#include "app/core/commands.hpp"
#include "app/core/commands/update_texts.hpp"
#include "app/core/commands/blocking.hpp"
#include "update/remote_update.hpp"
#include "wire/json_writer.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::app {
namespace {

namespace req = wire::req;

CommandAnswer check_manifest(const std::string& url, const std::optional<std::string>& token) {
    auto client = update::HttpClient::build(token);
    if (!client) return answer_error("build http client failed: " + error_chain(client.error()));
    auto manifest = update::fetch_remote_update_manifest(*client, url);
    if (!manifest) return answer_error("manifest fetch failed: " + error_chain(manifest.error()));
    std::string out;
    json::Writer w(out, json::Layout::compact);
    w.begin_object();
    w.key("version");
    w.string(manifest->version);
    w.key("build_date");
    w.string(manifest->build_date);
    w.key("artifact_count");
    w.uint(manifest->artifacts.size());
    w.end_object();
    return out;
}

Task<CommandAnswer> check_remote_manifest(AppState&, const Args& args) {
    VESK_ARG(auto url, args.required<std::string>("manifestUrl"));
    VESK_ARG(auto token, args.optional<std::string>("token"));
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [url, token] { return check_manifest(url, token); };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

Task<CommandAnswer> save_remote_update_settings(AppState& state, const Args& args) {
    VESK_ARG(auto settings, args.required<wire::RemoteUpdateSettings>("settings"));
    wire::ClientMessage request = req::SetRemoteUpdateSettings{std::move(settings)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> request_remote_update_settings(AppState& state, const Args&) {
    wire::ClientMessage request = req::GetRemoteUpdateSettings{};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> daemon_update_from_url(AppState& state, const Args& args) {
    VESK_ARG(auto url, args.required<std::string>("manifestUrl"));
    VESK_ARG(auto token, args.optional<std::string>("token"));
    VESK_ARG(auto refresh, args.required<bool>("refreshArtifacts"));
    wire::ClientMessage request = req::DaemonSelfUpdateFromUrl{std::move(url), std::move(token), refresh};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> relay_daemon_self_update_from_url(AppState& state, const Args& args) {
    VESK_ARG(auto target, args.required<std::string>("targetNodeId"));
    VESK_ARG(auto url, args.required<std::string>("manifestUrl"));
    VESK_ARG(auto token, args.optional<std::string>("token"));
    VESK_ARG(auto refresh, args.required<bool>("refreshArtifacts"));
    wire::ClientMessage request =
        req::RelayDaemonSelfUpdateFromUrl{std::move(target), std::move(url), std::move(token), refresh};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> cluster_update_all_from_url(AppState& state, const Args& args) {
    VESK_ARG(auto url, args.optional<std::string>("manifestUrl"));
    VESK_ARG(auto token, args.optional<std::string>("token"));
    VESK_ARG(auto refresh, args.required<bool>("refreshArtifacts"));
    wire::ClientMessage request = req::ClusterSelfUpdateFromUrl{std::move(url), std::move(token), refresh};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> relay_daemon_restart(AppState& state, const Args& args) {
    VESK_ARG(auto target, args.required<std::string>("targetNodeId"));
    wire::ClientMessage request = req::RelayDaemonRestart{std::move(target)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> relay_enable_tls(AppState& state, const Args& args) {
    VESK_ARG(auto target, args.required<std::string>("targetNodeId"));
    VESK_ARG(auto name, args.optional<std::string>("tailscaleName"));
    wire::ClientMessage request = req::RelayEnableTls{std::move(target), std::move(name)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> relay_tunnel_enable(AppState& state, const Args& args) {
    VESK_ARG(auto enabled, args.required<bool>("enabled"));
    wire::ClientMessage request = req::RelayTunnelEnable{enabled};
    co_return co_await queue_request(state, std::move(request));
}

const CommandRow rows[] = {
    {"check_remote_manifest", check_remote_manifest},
    {"save_remote_update_settings", save_remote_update_settings},
    {"request_remote_update_settings", request_remote_update_settings},
    {"daemon_update_from_url", daemon_update_from_url},
    {"relay_daemon_self_update_from_url", relay_daemon_self_update_from_url},
    {"cluster_update_all_from_url", cluster_update_all_from_url},
    {"relay_daemon_restart", relay_daemon_restart},
    {"relay_enable_tls", relay_enable_tls},
    {"relay_tunnel_enable", relay_tunnel_enable},
};

}  // namespace

std::span<const CommandRow> remote_update_commands() { return rows; }

}  // namespace vesk::app
