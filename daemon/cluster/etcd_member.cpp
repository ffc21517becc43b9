#include "daemon/cluster/etcd_member.hpp"

#include <csignal>

#include <fmt/format.h>

#include "platform/processes.hpp"
#include "platform/run.hpp"
#include "util/log.hpp"

namespace vesk::daemon::cluster {
namespace {

const auto& logger() {
    static auto l = log::get("veskd::etcd");
    return l;
}

// What etcd says, and then ends, when it finds itself out of the cluster.
constexpr std::string_view removed_text = "the member has been permanently removed from the cluster";

bool bracketed(const std::string& host) { return host.find(':') != std::string::npos; }

std::vector<std::string> command_line(const MemberOptions& o) {
    auto peer = peer_url_of(o.peer_host, o.peer_port);
    auto client = fmt::format("http://127.0.0.1:{}", o.client_port);
    return {"etcd",
            "--name", o.name,
            "--data-dir", o.data_dir.string(),
            "--listen-client-urls", client,
            "--advertise-client-urls", client,
            "--listen-peer-urls", peer,
            "--initial-advertise-peer-urls", peer,
            "--initial-cluster", o.initial_cluster,
            "--initial-cluster-state", o.existing ? "existing" : "new",
            "--peer-cert-file", o.certificates.cert.string(),
            "--peer-key-file", o.certificates.key.string(),
            "--peer-trusted-ca-file", o.certificates.ca.string(),
            "--peer-client-cert-auth",
            "--logger", "zap",
            "--log-level", "warn"};
}

}  // namespace

std::string peer_url_of(const std::string& host, std::uint16_t port) {
    if (bracketed(host)) return fmt::format("https://[{}]:{}", host, port);
    return fmt::format("https://{}:{}", host, port);
}

void end_stale_member(const std::filesystem::path& data_dir) {
    auto dir = data_dir.string();
    for (const auto& p : platform::list_processes()) {
        if (p.args.empty() || std::filesystem::path(p.args.front()).filename() != "etcd") continue;
        for (std::size_t i = 0; i + 1 < p.args.size(); ++i) {
            if (p.args[i] == "--data-dir" && p.args[i + 1] == dir) {
                logger()->warn("ending etcd {} left by an earlier run", p.pid);
                ::kill(p.pid, SIGKILL);
            }
        }
    }
}

EtcdMember::EtcdMember(MemberOptions options) : options_(std::move(options)) {
    thread_ = std::jthread([this](std::stop_token stop) { supervise(stop); });
}

EtcdMember::~EtcdMember() {
    thread_.request_stop();
    wake_.notify_all();
}

std::string EtcdMember::client_url() const { return fmt::format("http://127.0.0.1:{}", options_.client_port); }
std::string EtcdMember::peer_url() const { return peer_url_of(options_.peer_host, options_.peer_port); }

void EtcdMember::supervise(std::stop_token stop) {
    while (!stop.stop_requested()) {
        end_stale_member(options_.data_dir);
        logger()->info("starting etcd member {} (peer {})", options_.name, peer_url());
        auto outcome = platform::run_program({.argv = command_line(options_),
                                              .working_dir = options_.data_dir.parent_path(),
                                              .max_output_bytes = 64 * 1024,
                                              .merge_stderr = true,
                                              .stop = stop,
                                              .on_line = [this](bool, std::string_view line) {
                                                  if (line.find(removed_text) != std::string_view::npos) removed_ = true;
                                                  logger()->info("etcd: {}", line);
                                              }});
        if (stop.stop_requested()) break;
        if (removed_) {
            logger()->warn("etcd member {} was removed from the cluster while away", options_.name);
            break;
        }
        if (!outcome) logger()->error("etcd cannot start: {}", outcome.error().report());
        else logger()->warn("etcd ended (status {}); starting it again", outcome->exit_code.value_or(-1));
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, member_restart_delay, [] { return false; });
    }
}

}  // namespace vesk::daemon::cluster
