#include "daemon/cluster/etcd_member.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/processes.hpp"
#include "platform/run.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"

namespace vesk::daemon::cluster {
namespace {

const auto& logger() {
    static auto l = log::get("veskd::etcd");
    return l;
}

// What etcd says, and then ends, when it finds itself out of the cluster.
constexpr std::string_view removed_text = "the member has been permanently removed from the cluster";
// What it says when another program holds a port it is to listen on.
constexpr std::string_view port_taken_text = "address already in use";
// etcd takes a socket's name in the form host:port; the file is named so.
constexpr std::string_view client_socket_name = "etcd-client.sock:0";

bool bracketed(const std::string& host) { return host.find(':') != std::string::npos; }

// The client socket the member advertises, beside the daemon's: named after
// the member, so that the member list tells the members' client sides apart.
std::string advertised_socket_name(const std::string& member) { return fmt::format("etcd-{}.sock:0", member); }

// etcd runs in the folder of the socket, so it is named by its file name.
std::vector<std::string> command_line(const MemberOptions& o, const std::filesystem::path& client_socket) {
    auto peer = peer_url_of(o.peer_host, o.peer_port);
    auto client = fmt::format("unix://{}", client_socket.filename().string());
    auto advertised = "unix://" + advertised_socket_name(o.name);
    std::vector<std::string> argv{"etcd",
            "--name", o.name,
            "--data-dir", o.data_dir.string(),
            "--listen-client-urls", advertised == client ? client : client + "," + advertised,
            "--advertise-client-urls", advertised,
            "--listen-peer-urls", peer,
            "--initial-advertise-peer-urls", peer,
            "--initial-cluster", o.initial_cluster,
            "--initial-cluster-state", o.existing ? "existing" : "new",
            "--peer-cert-file", o.certificates.cert.string(),
            "--peer-key-file", o.certificates.key.string(),
            "--peer-trusted-ca-file", o.certificates.ca.string(),
            "--peer-client-cert-auth",
            "--heartbeat-interval", std::to_string(etcd_heartbeat_ms),
            "--election-timeout", std::to_string(etcd_election_timeout_ms),
            // A member back from a partition asks before it stands, so it
            // does not unseat a leader the others still follow (an election
            // then would hold up every lease renewal and may cost the
            // cluster's leader its lease).
            "--pre-vote",
            "--logger", "zap",
            "--log-level", "warn"};
    if (o.force_new_cluster) argv.push_back("--force-new-cluster");
    return argv;
}

bool fits_socket_name(const std::filesystem::path& path) { return path.string().size() < sizeof(sockaddr_un::sun_path); }

// A fresh folder with a short name that only this user may enter, for the
// client socket when the data folder's path is too long for one: under
// XDG_RUNTIME_DIR, else /tmp. mkdtemp makes it 0700 and never takes one
// that is there; what it made is checked all the same.
Result<std::filesystem::path> make_private_folder() {
    std::vector<std::string> bases;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') bases.emplace_back(runtime);
    bases.emplace_back("/tmp");
    std::string why = "every candidate's path is too long for a socket's name";
    for (const auto& base : bases) {
        std::string name = base + "/vesk-etcd-XXXXXX";
        if (!fits_socket_name(std::filesystem::path(name) / client_socket_name)) continue;
        if (!::mkdtemp(name.data())) {
            why = fmt::format("cannot make a folder in {}: {}", base, std::strerror(errno));
            continue;
        }
        struct stat st{};
        if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0) {
            return std::filesystem::path(name);
        }
        ::rmdir(name.c_str());
        why = fmt::format("the folder made in {} is not this user's alone", base);
    }
    return fail(fmt::format("no private folder for etcd's client socket: {}", why));
}

}  // namespace

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string peer_url_of(const std::string& host, std::uint16_t port) {
    if (bracketed(host)) return fmt::format("https://[{}]:{}", host, port);
    return fmt::format("https://{}:{}", host, port);
}

std::filesystem::path client_socket_of(const std::filesystem::path& data_dir) {
    auto path = data_dir.parent_path() / client_socket_name;
    if (!fits_socket_name(path)) return {};
    return path;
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

EtcdMember::EtcdMember(MemberOptions options)
    : options_(std::move(options)), client_socket_(client_socket_of(options_.data_dir)) {
    // Never a loopback port: every local user could reach that.
    if (client_socket_.empty()) {
        auto folder = make_private_folder();
        if (!folder) {
            logger()->error("etcd cannot start: {}", folder.error().message());
            last_failure_ = folder.error().message();
            // Nothing answers there: the client's requests fail.
            client_socket_ = options_.data_dir.parent_path() / client_socket_name;
            return;
        }
        private_folder_.emplace(*folder);
        client_socket_ = *folder / client_socket_name;
    }
    thread_ = std::jthread([this](std::stop_token stop) {
        run_to_end([&] { supervise(stop); },
                   [](std::string_view what) { logger()->error("etcd: the supervisor caught: {}", what); });
    });
}

EtcdMember::~EtcdMember() {
    thread_.request_stop();
    wake_.notify_all();
}

std::string EtcdMember::client_url() const { return "http://localhost"; }

std::optional<std::string> EtcdMember::last_failure() const {
    std::lock_guard lock(mutex_);
    return last_failure_;
}

std::string EtcdMember::peer_url() const { return peer_url_of(options_.peer_host, options_.peer_port); }

void EtcdMember::supervise(std::stop_token stop) {
    while (!stop.stop_requested()) {
        end_stale_member(options_.data_dir);
        // An etcd that was killed leaves its socket file, which a new one
        // cannot listen on.
        if (!client_socket_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(client_socket_, ignored);
            std::filesystem::remove(client_socket_.parent_path() / advertised_socket_name(options_.name), ignored);
        }
        logger()->info("starting etcd member {} (peer {})", options_.name, peer_url());
        port_taken_ = false;
        std::string port_taken;
        auto argv = command_line(options_, client_socket_);
        options_.force_new_cluster = false;  // the recovery is made once; a restart runs as any member
        auto outcome = platform::run_program({.argv = std::move(argv),
                                              .working_dir = client_socket_.parent_path(),
                                              .max_output_bytes = 64 * 1024,
                                              .merge_stderr = true,
                                              .stop = stop,
                                              .on_line = [this, &port_taken](bool, std::string_view line) {
                                                  if (line.find(removed_text) != std::string_view::npos) removed_ = true;
                                                  if (line.find(port_taken_text) != std::string_view::npos)
                                                      port_taken = line;
                                                  logger()->info("etcd: {}", line);
                                              }});
        if (stop.stop_requested()) break;
        if (removed_) {
            logger()->warn("etcd member {} was removed from the cluster while away", options_.name);
            break;
        }
        std::string failure;
        if (!outcome) failure = "etcd cannot start: " + outcome.error().report();
        else if (!port_taken.empty()) failure = fmt::format("etcd ended: a port it listens on is taken ({})", port_taken);
        else failure = fmt::format("etcd ended (status {})", outcome->exit_code.value_or(-1));
        logger()->warn("{}; starting it again", failure);
        std::unique_lock lock(mutex_);
        last_failure_ = failure;
        port_taken_ = outcome && !port_taken.empty();
        wake_.wait_for(lock, stop, member_restart_delay, [] { return false; });
    }
}

}  // namespace vesk::daemon::cluster
