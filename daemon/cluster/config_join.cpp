#include "daemon/cluster/config_join.hpp"

#include <openssl/sha.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/cluster/peer_link.hpp"
#include "daemon/projects/files.hpp"
#include "util/files.hpp"
#include "util/host_port.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"
#include "wire/client_message.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::cluster {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

// A member's port may serve TLS; the joiner has not been told which.
const PeerTls any_port{.use = PeerTls::Use::plain_else_tls, .pin = {}};

const auto& logger() {
    static auto l = log::get("veskd::cluster");
    return l;
}

// The text of an `error` answer, or what else was wrong with it.
std::string refusal_of(const std::expected<wire::ServerMessage, wire::ServerMessageError>& answer) {
    if (const auto* e = answer ? answer->get<m::Error>() : nullptr) return e->message;
    return "it gave an answer that does not read";
}

// The cluster's token is a secret: only its digest is kept once the node
// is no member.
std::string digest_of(const std::string& token) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d);
    std::string out;
    for (unsigned char b : d) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace

void record_removal(const std::filesystem::path& cluster_dir, const std::string& cluster_token) {
    auto ok = ensure_private_dir(cluster_dir);
    if (ok) ok = write_private_file(cluster_dir / removal_file, digest_of(cluster_token));
    if (!ok) logger()->warn("cannot record the removal from the cluster: {}", ok.error().report());
}

void forget_removal(const std::filesystem::path& cluster_dir) {
    std::error_code ec;
    std::filesystem::remove(cluster_dir / removal_file, ec);
}

bool removed_from(const std::filesystem::path& cluster_dir, const ConfigJoinOptions& options,
                  const std::filesystem::path& config_path) {
    auto marker = cluster_dir / removal_file;
    auto recorded = read_whole_file(marker);
    if (!recorded || *recorded != digest_of(options.cluster_token)) return false;
    std::error_code ec;
    auto removed_at = std::filesystem::last_write_time(marker, ec);
    if (ec) return false;
    auto written_at = std::filesystem::last_write_time(config_path, ec);
    return !ec && written_at <= removed_at;
}

std::optional<ConfigJoinOptions> config_join_of(const DaemonConfig& config, std::uint16_t port,
                                                const std::string& own_host) {
    if (!config.cluster || config.cluster->cluster_token.empty()) return std::nullopt;
    ConfigJoinOptions o{.port = port,
                        .cluster_token = config.cluster->cluster_token,
                        .own_host = own_host,
                        .own_token = config.token.value_or(""),
                        .display_name = config.cluster->display_name ? config.cluster->display_name : config.display_name};
    for (const auto& peer : config.cluster->peers) {
        if (auto hp = parse_host_port(peer); hp && !hp->host.empty()) o.peer_hosts.push_back(hp->host);
    }
    if (o.peer_hosts.empty()) return std::nullopt;
    if (!config.cluster->advertise_addresses.empty()) {
        if (auto hp = parse_host_port(config.cluster->advertise_addresses.front()); hp && !hp->host.empty()) {
            o.own_host = hp->host;
        }
    }
    return o;
}

ConfigJoin::ConfigJoin(ConfigJoinOptions options, std::function<bool()> member)
    : options_(std::move(options)), member_(std::move(member)) {
    thread_ = std::jthread([this](std::stop_token stop) {
        run_to_end([&] { run(stop); },
                   [](std::string_view what) { logger()->error("cluster: joining from config.toml caught: {}", what); });
    });
}

ConfigJoin::~ConfigJoin() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void ConfigJoin::run(std::stop_token stop) {
    logger()->info("config.toml names a cluster: asking {} to adopt this node", fmt::join(options_.peer_hosts, ", "));
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(first_join_retry);
    while (!stop.stop_requested() && !member_()) {
        for (const auto& host : options_.peer_hosts) {
            auto refused = ask(host, stop);
            if (!refused) {
                logger()->info("adopted into the cluster through {}:{}", host, options_.port);
                return;
            }
            if (stop.stop_requested() || member_()) return;
            logger()->warn("joining the cluster through {}:{}: {}", host, options_.port, *refused);
        }
        logger()->info("no node of the cluster adopted this node; asking again in {} s",
                       std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, wait, [] { return false; });
        wait = std::min(wait * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longest_join_retry));
    }
}

std::optional<std::string> ConfigJoin::ask(const std::string& host, std::stop_token stop) const {
    // Only a member adopts: a daemon there that is not one yet (joining as
    // this one is) would otherwise form a cluster of its own with us.
    auto configured = ask_peer_for(
        host, options_.port, options_.cluster_token, wire::serialize_client_message(rq::GetClusterConfig{}),
        [](const std::string& type, const std::string&) { return type == "cluster_config" || type == "error"; },
        std::chrono::duration_cast<std::chrono::milliseconds>(peer_link_timeout), stop, any_port);
    if (!configured) return configured.error().message();
    auto config = wire::parse_server_message(*configured);
    const auto* remote = config ? config->get<m::ClusterConfig>() : nullptr;
    if (!remote) return refusal_of(config);
    if (!remote->cluster_token) return "that daemon is not in a cluster";

    rq::AdoptNode adopt{.remote_ip = options_.own_host,
                        .remote_port = options_.port,
                        .auth_credential = options_.own_token,
                        .cluster_token = std::nullopt,
                        .our_advertise_address = std::nullopt,
                        .our_peers = {},
                        .display_name = options_.display_name};
    // Other connections' acknowledgements come on the link too.
    auto adoption = [](const std::string& type, const std::string& text) {
        if (type == "error") return true;
        if (type != "cluster_action_ack") return false;
        auto parsed = wire::parse_server_message(text);
        const auto* a = parsed ? parsed->get<m::ClusterActionAck>() : nullptr;
        return a && a->action == "adopt_node";
    };
    auto answered = ask_peer_for(host, options_.port, options_.cluster_token, wire::serialize_client_message(adopt),
                                 adoption, std::chrono::duration_cast<std::chrono::milliseconds>(adoption_answer_wait),
                                 stop, any_port);
    if (!answered) return answered.error().message();
    auto answer = wire::parse_server_message(*answered);
    const auto* ack = answer ? answer->get<m::ClusterActionAck>() : nullptr;
    if (!ack) return refusal_of(answer);
    if (!ack->ok) return ack->message;
    return std::nullopt;
}

}  // namespace vesk::daemon::cluster
