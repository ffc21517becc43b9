#include "daemon/server/baseline.hpp"

#include "daemon/tunnel/tunnel_service.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "daemon/cluster/cluster_service.hpp"
#include "daemon/server/exchange.hpp"
#include "daemon/projects/files.hpp"
#include "daemon/sessions/session_info.hpp"
#include "platform/processes.hpp"
#include "util/uuid.hpp"
#include "util/version.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/b_agent_files.hpp"
#include "wire/messages/b_notes.hpp"
#include "wire/messages/b_ssh.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/requests/chats.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/files.hpp"
#include "wire/requests/notes.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/requests/teams.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;

// Log lines sent when a client names no count.
constexpr std::uint32_t default_log_lines = 200;
// Accounts below this uid belong to the system.
constexpr std::uint32_t first_login_uid = 1000;

wire::ServerMessage directory_listing(const std::string& requested) {
    fs::path path = requested;
    if (path.empty()) {
        const char* home = std::getenv("HOME");
        path = home && *home ? home : "/";
    }
    std::error_code ec;
    auto absolute = fs::weakly_canonical(path, ec);
    if (ec || !fs::is_directory(absolute, ec)) {
        return m::Error{"not a directory: " + path.string()};
    }
    m::DirectoryListing out;
    out.path = absolute.string();
    if (absolute.has_parent_path() && absolute != absolute.root_path()) out.parent = absolute.parent_path().string();
    for (fs::directory_iterator it(absolute, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) out.entries.push_back(it->path().filename().string());
    }
    std::sort(out.entries.begin(), out.entries.end());
    return out;
}

// A new folder at an absolute path whose parent exists (links in the parent
// resolved); the answer names the folder made.
wire::ServerMessage create_directory(const std::string& requested) {
    fs::path path = requested;
    if (!path.is_absolute()) return m::Error{"path must be absolute: " + requested};
    if (requested.find('\0') != std::string::npos) return m::Error{"invalid path: " + requested};
    std::error_code ec;
    auto name = path.lexically_normal().filename();
    if (name.empty() || name == "." || name == "..") return m::Error{"cannot create directory " + requested + ": no name"};
    auto parent = fs::canonical(path.lexically_normal().parent_path(), ec);
    if (ec) return m::Error{"cannot create directory " + requested + ": " + ec.message()};
    auto target = parent / name;
    if (!fs::create_directory(target, ec)) {
        return m::Error{"cannot create directory " + requested + ": " + (ec ? ec.message() : std::string("it already exists"))};
    }
    return m::DirectoryCreated{target.string()};
}

m::OsUserList os_users(const DaemonContext& d) {
    m::OsUserList out;
    out.node_id = d.node_id;
    ::setpwent();
    while (passwd* p = ::getpwent()) {
        wire::OsUserInfo user;
        user.username = p->pw_name;
        user.uid = p->pw_uid;
        user.is_system = p->pw_uid < first_login_uid && p->pw_uid != 0;
        if (p->pw_dir && *p->pw_dir) user.home_dir = p->pw_dir;
        out.users.push_back(std::move(user));
    }
    ::endpwent();
    return out;
}

// What an adoption would take: this user's Claude agents. Other programs,
// and other users' command lines, are none of the client's business.
m::ProcessList processes() {
    m::ProcessList out;
    const auto me = ::geteuid();
    for (const auto& p : platform::list_processes()) {
        if (p.uid != me || !platform::is_claude_agent(p)) continue;
        out.processes.push_back({.pid = p.pid, .working_dir = p.working_dir, .cmdline = platform::command_line(p)});
    }
    return out;
}

// A node named as this one, in whatever form of its id.
bool is_this_node(const DaemonContext& d, const std::string& node) {
    if (node == d.node_id) return true;
    auto named = Uuid::parse(node);
    auto own = Uuid::parse(d.node_id);
    return named && own && *named == *own;
}

// A log asked of another node reaches here only when the cluster could not
// take it there: this node's own log would pass for that node's.
wire::ServerMessage daemon_log(const DaemonContext& d, std::optional<std::uint32_t> lines,
                               const std::optional<std::string>& node) {
    if (node && !node->empty() && !is_this_node(d, *node)) {
        if (d.cluster && d.cluster->clustered()) return m::Error{fmt::format("node {} is not in this cluster", *node)};
        return m::Error{fmt::format("node {} is not this node, and this daemon has no cluster yet", *node)};
    }
    auto tail = tail_of_file(d.log_path, lines.value_or(default_log_lines));
    if (!tail) return m::Error{tail.error().message()};
    return m::DaemonLog{.node_id = d.node_id, .lines = std::move(*tail)};
}

}  // namespace

std::vector<std::string> local_addresses() {
    std::vector<std::string> v4, v6;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) v4.emplace_back(text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* in = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr)) continue;
            if (::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text)) v6.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

wire::ServerMessage session_file_saved(const Uuid& session, const std::string& request_id, const std::string& path) {
    return m::SessionFileSaved{.session_id = session, .request_id = request_id, .path = path};
}

wire::ServerMessage session_file_error(const Uuid& session, const std::string& request_id, std::string message) {
    return m::SessionFileError{.session_id = session, .request_id = request_id, .message = std::move(message)};
}

namespace {

// Each row answers from what the node knows, or with the empty list or
// settings of a part this daemon does not run yet.
template <class R, auto Answer>
constexpr Route answer() {
    return on<R, [](Exchange& x, const R& r) { x.reply(Answer(x, r)); }>();
}

}  // namespace

std::vector<Route> baseline_routes() {
    using wire::ServerMessage;
    return {
        answer<rq::ListDirectory, [](Exchange&, const auto& r) -> ServerMessage { return directory_listing(r.path); }>(),
        answer<rq::CreateDirectory, [](Exchange&, const auto& r) -> ServerMessage { return create_directory(r.path); }>(),
        answer<rq::GetLocalAddresses, [](Exchange&, const auto&) -> ServerMessage { return m::LocalAddresses{local_addresses()}; }>(),
        answer<rq::ListOsUsers, [](Exchange& x, const auto&) -> ServerMessage { return os_users(x.context()); }>(),
        answer<rq::ListProcesses, [](Exchange&, const auto&) -> ServerMessage { return processes(); }>(),
        answer<rq::ListConnectedClients, [](Exchange& x, const auto&) -> ServerMessage { return m::ClientList{x.clients()}; }>(),
        answer<rq::GetDaemonLog, [](Exchange& x, const auto& r) -> ServerMessage { return daemon_log(x.context(), r.lines, r.node_id); }>(),
    };
}

}  // namespace vesk::daemon
