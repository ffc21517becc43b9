// The update requests: this node's remote update settings, its self-update
// from a manifest or from an uploaded program, the update of every node of
// its cluster, the relays that reach a node (this one; a relay naming
// another node is forwarded there by the router): its restart and its TLS
// set up through Tailscale, the client programs it hands out, and the app
// logs it fetches from one client for another.

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "daemon/cluster/cluster_service.hpp"
#include "daemon/server/exchange.hpp"
#include "daemon/updates/node_tls.hpp"
#include "daemon/updates/updates_service.hpp"
#include "util/log.hpp"
#include "update/remote_update.hpp"
#include "util/version.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/messages/updates.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/text.hpp"
#include "platform/program_files.hpp"
#include "update/local_update.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
using updates::ReportKind;

auto logger() { return log::get("veskd::updates"); }

updates::UpdatesService* service(Exchange& x) { return x.context().updates; }

// ---- remote update settings ----

void get_settings(Exchange& x, const rq::GetRemoteUpdateSettings&) {
    auto* s = service(x);
    if (!s || !s->settings) return x.fail("remote update settings are not available on this node");
    auto shown = s->settings->shown();
    if (!shown) return x.fail(shown.error().message());
    x.reply(m::RemoteUpdateSettings{std::move(*shown)});
}

void set_settings(Exchange& x, const rq::SetRemoteUpdateSettings& r) {
    auto* s = service(x);
    if (!s || !s->settings) return x.fail("remote update settings are not available on this node");
    auto shown = s->settings->save(r.settings);
    if (!shown) {
        logger()->warn("storing the remote update settings: {}", shown.error().report());
        return x.fail(shown.error().message());
    }
    x.reply(m::RemoteUpdateSettings{std::move(*shown)});
}

// ---- updating and restarting this node ----

bool is_this_node(Exchange& x, const std::string& node_id) { return node_id == x.context().node_id; }

std::string not_reachable(const std::string& node_id) {
    return fmt::format("node {} is not reachable from this node: it is not this node, and this node has joined no cluster",
                       node_id);
}

// The answer goes out before the daemon stops for its restart; an asker
// that has gone meanwhile (a node that is restarting itself) does not keep
// the daemon on its old program.
void restart_after_reply(Exchange& x, const std::filesystem::path& program) {
    x.when_answered([program] { updates::request_restart(program); });
}

void update_self(Exchange& x, updates::SelfUpdateRequest request) {
    auto* s = service(x);
    const auto& node = x.context().node_id;
    if (!s) return x.reply(m::DaemonUpdateAck{node, false, "updates are not available on this node"});
    logger()->info("self-update from {} asked", request.manifest_url);
    auto outcome = updates::self_update(request, s->program, &s->artifacts);
    if (!outcome) {
        logger()->warn("self-update refused: {}", outcome.error().report());
        return x.reply(m::DaemonUpdateAck{node, false, outcome.error().report()});
    }
    x.reply(m::DaemonUpdateAck{node, true, outcome->message});
    if (outcome->restart) restart_after_reply(x, s->program);
}

void self_update_from_url(Exchange& x, const rq::DaemonSelfUpdateFromUrl& r) {
    update_self(x, {r.manifest_url, r.token, r.refresh_artifacts});
}

void relay_self_update(Exchange& x, const rq::RelayDaemonSelfUpdateFromUrl& r) {
    if (!is_this_node(x, r.target_node_id)) {
        return x.reply(m::DaemonUpdateAck{r.target_node_id, false, not_reachable(r.target_node_id)});
    }
    update_self(x, {r.manifest_url, r.token, r.refresh_artifacts});
}

// The manifest (and its token) a cluster-wide update takes: the request's,
// else this node's update settings.
Result<updates::SelfUpdateRequest> manifest_for_cluster(Exchange& x, const rq::ClusterSelfUpdateFromUrl& r) {
    auto* s = service(x);
    updates::SelfUpdateRequest request{.token = r.token, .refresh_artifacts = r.refresh_artifacts};
    if (r.manifest_url) {
        request.manifest_url = *r.manifest_url;
    } else if (s && s->settings) {
        auto stored = s->settings->load();
        if (!stored) return fail(stored.error().message());
        if (!stored->manifest_url) return fail("no manifest URL given, and none is set in the update settings");
        request.manifest_url = *stored->manifest_url;
        if (!request.token) request.token = stored->token;
    }
    if (request.manifest_url.empty()) return fail("no manifest URL given");
    return request;
}

// Another node's verdict on its own update, as the client hears it.
m::DaemonUpdateAck verdict_of(const cluster::ClusterService::PeerAnswer& peer) {
    const auto& node = peer.node_id;
    if (!peer.answer) {
        return {node, false, fmt::format("node {} is not reachable: {}", node, peer.answer.error().report())};
    }
    if (auto parsed = wire::parse_server_message(*peer.answer)) {
        if (const auto* ack = parsed->get<m::DaemonUpdateAck>()) {
            auto out = *ack;
            if (!out.node_id) out.node_id = node;  // none: the answering node
            return out;
        }
        if (const auto* error = parsed->get<m::Error>()) return {node, false, error->message};
    }
    return {node, false, fmt::format("node {} answered no update verdict: {}", node, *peer.answer)};
}

// Every other node of the cluster updates itself from the same manifest;
// each one's verdict reaches the client under its own node id. Another
// node asking is answered for this node only.
void update_other_nodes(Exchange& x, const updates::SelfUpdateRequest& request) {
    auto* cluster = x.context().cluster;
    if (!cluster || !cluster->clustered() || x.from_peer()) return;
    auto ask = wire::serialize_client_message(
        rq::DaemonSelfUpdateFromUrl{request.manifest_url, request.token, request.refresh_artifacts});
    auto ack_kind = std::string(wire::wire_name(m::DaemonUpdateAck::kind));
    for (const auto& peer : cluster->ask_other_nodes(ask, {ack_kind}, updates::peer_update_wait)) {
        x.reply(verdict_of(peer));
    }
}

// Every node of the cluster, this one last: its restart would cut off the
// asks to the others.
void cluster_self_update(Exchange& x, const rq::ClusterSelfUpdateFromUrl& r) {
    auto request = manifest_for_cluster(x, r);
    if (!request) return x.reply(m::DaemonUpdateAck{x.context().node_id, false, request.error().message()});
    update_other_nodes(x, *request);
    update_self(x, std::move(*request));
}

// A program handed over whole: checked against its digest, run once, put in place.
void install_program(Exchange& x, std::string_view bytes, std::string_view checksum) {
    auto* s = service(x);
    const auto& node = x.context().node_id;
    if (!s) return x.reply(m::DaemonUpdateAck{node, false, "updates are not available on this node"});
    auto digest = update::sha256_hex(bytes);
    if (digest != checksum) {
        return x.reply(m::DaemonUpdateAck{node, false, fmt::format("sha256 mismatch for the uploaded veskd (expected {}, got {})",
                                                                   checksum, digest)});
    }
    auto staged = update::stage_program(s->program, bytes);
    if (!staged) return x.reply(m::DaemonUpdateAck{node, false, staged.error().report()});
    if (auto replaced = platform::replace_program(s->program, *staged); !replaced) {
        std::error_code ec;
        std::filesystem::remove(*staged, ec);
        return x.reply(m::DaemonUpdateAck{node, false, replaced.error().report()});
    }
    logger()->info("an uploaded veskd is in place at {}; restarting", s->program.string());
    x.reply(m::DaemonUpdateAck{node, true, "uploaded veskd in place; restarting"});
    restart_after_reply(x, s->program);
}

void upload_daemon(Exchange& x, const rq::UploadDaemon& r) {
    auto bytes = wire::base64_decode(r.data);
    if (!bytes) return x.reply(m::DaemonUpdateAck{x.context().node_id, false, "upload_daemon: data is not base64: " + bytes.error()});
    install_program(x, std::string_view(reinterpret_cast<const char*>(bytes->data.data()), bytes->data.size()),
                    r.checksum);
}

void update_node_daemon(Exchange& x, const rq::UpdateNodeDaemon& r) {
    if (!is_this_node(x, r.node_id)) return x.reply(m::DaemonUpdateAck{r.node_id, false, not_reachable(r.node_id)});
    auto key = update::current_platform_key();
    if (!key || r.platform != *key) {
        return x.reply(m::DaemonUpdateAck{r.node_id, false,
                                          fmt::format("this node runs {}, not {}", key.value_or("an unknown platform"), r.platform)});
    }
    std::string_view bytes(reinterpret_cast<const char*>(r.binary.data.data()), r.binary.data.size());
    install_program(x, bytes, update::sha256_hex(bytes));
}

void relay_restart(Exchange& x, const rq::RelayDaemonRestart& r) {
    if (!is_this_node(x, r.target_node_id)) {
        return x.reply(m::DaemonRestartAck{r.target_node_id, false, not_reachable(r.target_node_id)});
    }
    auto* s = service(x);
    if (!s) return x.reply(m::DaemonRestartAck{r.target_node_id, false, "restarts are not available on this node"});
    logger()->info("restart asked by connection {}", x.connection_id());
    x.reply(m::DaemonRestartAck{r.target_node_id, true, "restarting"});
    restart_after_reply(x, s->program);
}

// The certificate is in place and named in config.toml before the answer;
// the restart after it serves `wss`. A failure changes nothing the daemon reads.
void relay_enable_tls(Exchange& x, const rq::RelayEnableTls& r) {
    if (!is_this_node(x, r.target_node_id)) {
        return x.reply(m::TlsSetupAck{r.target_node_id, false, not_reachable(r.target_node_id)});
    }
    auto* s = service(x);
    if (!s || s->config.empty()) {
        return x.reply(m::TlsSetupAck{r.target_node_id, false, "TLS cannot be set up on this node: its config.toml is not known"});
    }
    logger()->info("TLS asked by connection {} for {}", x.connection_id(), r.tailscale_name.value_or("this node's MagicDNS name"));
    auto set_up = updates::set_up_tls(s->config, r.tailscale_name);
    if (!set_up) {
        logger()->warn("TLS not set up: {}", set_up.error().report());
        return x.reply(m::TlsSetupAck{r.target_node_id, false, set_up.error().report()});
    }
    logger()->info("a certificate for {} is in place at {}; restarting to serve wss", set_up->name, set_up->cert.string());
    x.reply(m::TlsSetupAck{r.target_node_id, true,
                           fmt::format("certificate for {} in place; restarting to serve wss", set_up->name)});
    restart_after_reply(x, s->program);
}

// ---- client programs ----

void list_artifacts(Exchange& x, const rq::ListClientArtifacts&) {
    auto* s = service(x);
    x.reply(m::ClientArtifactList{s ? s->artifacts.list() : std::vector<wire::ClientArtifactInfo>{}});
}

// One chunk, then the next once the connection took it: a large program
// never waits whole in the connection's queue.
void send_chunks(std::function<void(const std::string&)> send, std::function<void(std::function<void()>)> when_drained,
                 updates::StoredArtifact artifact, std::uint64_t offset) {
    std::ifstream in(artifact.file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(static_cast<std::size_t>(std::min(updates::artifact_chunk_bytes, artifact.info.size - offset)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in) {
        send(wire::write_server_message(m::ClientArtifactError{artifact.info.kind, artifact.info.platform,
                                                               "reading the artifact failed: " + artifact.file.string()}));
        return;
    }
    std::uint64_t next = offset + bytes.size();
    bool last = next >= artifact.info.size;
    wire::Bytes data;
    data.data.assign(bytes.begin(), bytes.end());
    send(wire::write_server_message(m::ClientArtifactChunk{.kind = artifact.info.kind,
                                                           .platform = artifact.info.platform,
                                                           .version = artifact.info.version,
                                                           .sha256 = artifact.info.sha256,
                                                           .filename = artifact.info.filename,
                                                           .total_size = artifact.info.size,
                                                           .offset = offset,
                                                           .data = std::move(data),
                                                           .last = last}));
    if (last) return;
    when_drained([send, when_drained, artifact = std::move(artifact), next]() mutable {
        send_chunks(std::move(send), std::move(when_drained), std::move(artifact), next);
    });
}

void download_artifact(Exchange& x, const rq::DownloadClientArtifact& r) {
    auto* s = service(x);
    auto found = s ? s->artifacts.find(r.kind, r.platform) : std::nullopt;
    if (!found) {
        return x.reply(m::ClientArtifactError{r.kind, r.platform,
                                              fmt::format("no {} artifact for platform {} on this node",
                                                          wire::wire_name(r.kind), r.platform)});
    }
    send_chunks(x.sender(), x.drain_notifier(), std::move(*found), 0);
}

// ---- app logs of other clients ----

template <class Report>
std::function<void(updates::ReportAnswer)> deliver_to(Exchange& x) {
    return [send = x.sender()](updates::ReportAnswer a) {
        send(wire::write_server_message(Report{std::move(a.client_id), std::move(a.lines), std::move(a.error)}));
    };
}

template <class Report, class Push>
void ask_client(Exchange& x, ReportKind kind, const std::string& client_id, std::optional<std::uint32_t> lines) {
    auto* s = service(x);
    if (!s) return x.reply(Report{client_id, {}, "client logs are not available on this node"});
    auto clients = x.clients();
    bool connected = std::any_of(clients.begin(), clients.end(),
                                 [&](const wire::ConnectedClientInfo& c) { return c.connection_id == client_id; });
    if (!connected) return x.reply(Report{client_id, {}, fmt::format("client {} is not connected", client_id)});
    auto id = s->reports.open(kind, client_id, x.connection_id(), deliver_to<Report>(x));
    // Gone since the look: what was asked of it fails at once.
    if (!x.send_to(client_id, wire::write_server_message(Push{id, lines}))) s->reports.connection_closed(client_id);
}

void get_app_log(Exchange& x, const rq::GetAppLog& r) {
    ask_client<m::AppLog, m::AppLogRequest>(x, ReportKind::app_log, r.client_id, r.lines);
}

void get_frontend_diagnostics(Exchange& x, const rq::GetFrontendDiagnostics& r) {
    ask_client<m::FrontendDiagnostics, m::FrontendDiagnosticsRequest>(x, ReportKind::frontend_diagnostics, r.client_id,
                                                                      r.lines);
}

void app_log_response(Exchange& x, const rq::AppLogResponse& r) {
    if (auto* s = service(x)) s->reports.answer(ReportKind::app_log, r.request_id, x.connection_id(), r.lines, r.error);
}

void frontend_diagnostics_response(Exchange& x, const rq::FrontendDiagnosticsResponse& r) {
    if (auto* s = service(x)) {
        s->reports.answer(ReportKind::frontend_diagnostics, r.request_id, x.connection_id(), r.lines, r.error);
    }
}

}  // namespace

std::vector<Route> update_routes() {
    return {
        on_worker<rq::GetRemoteUpdateSettings, get_settings>(),
        on_worker<rq::SetRemoteUpdateSettings, set_settings>(),
        on_worker<rq::DaemonSelfUpdateFromUrl, self_update_from_url>(),
        on_worker<rq::RelayDaemonSelfUpdateFromUrl, relay_self_update>(),
        on_worker<rq::ClusterSelfUpdateFromUrl, cluster_self_update>(),
        on_worker<rq::UploadDaemon, upload_daemon>(),
        on_worker<rq::UpdateNodeDaemon, update_node_daemon>(),
        on<rq::RelayDaemonRestart, relay_restart>(),
        on_worker<rq::RelayEnableTls, relay_enable_tls>(),
        on_worker<rq::ListClientArtifacts, list_artifacts>(),
        on_worker<rq::DownloadClientArtifact, download_artifact>(),
        on<rq::GetAppLog, get_app_log>(),
        on<rq::GetFrontendDiagnostics, get_frontend_diagnostics>(),
        on<rq::AppLogResponse, app_log_response>(),
        on<rq::FrontendDiagnosticsResponse, frontend_diagnostics_response>(),
    };
}

}  // namespace vesk::daemon
