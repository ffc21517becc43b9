// The SSH requests: saved connections and credentials of this node, and the
// sessions that open them (daemon/ssh/ssh_service.hpp). Secrets come in
// beside the records and never go out; every failure answers `ssh_error`.

#include "daemon/server/exchange.hpp"
#include "daemon/sessions/session_info.hpp"
#include "daemon/ssh/ssh_service.hpp"
#include "wire/messages/b_ssh.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/files.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

void ssh_error(Exchange& x, std::string message) {
    x.reply(m::SshError{.node_id = x.context().node_id, .message = std::move(message)});
}

// The service, when the request is for this node; else the error is told.
ssh::SshService* service_for(Exchange& x, const std::optional<Uuid>& node_id) {
    auto& context = x.context();
    if (node_id && node_id->to_string() != context.node_id) {
        ssh_error(x, "SSH connections of other nodes are reached through the cluster, which this node has not joined");
        return nullptr;
    }
    if (!context.ssh) ssh_error(x, "SSH connections are not available on this node");
    return context.ssh;
}

void list_connections(Exchange& x, const rq::ListSshConnections& r) {
    auto* ssh = service_for(x, r.node_id);
    if (!ssh) return;
    auto all = ssh->connections();
    if (!all) return ssh_error(x, all.error().message());
    x.reply(m::SshConnections{.node_id = x.context().node_id, .connections = std::move(*all)});
}

void save_connection(Exchange& x, const rq::SaveSshConnection& r) {
    auto* ssh = service_for(x, r.node_id);
    if (!ssh) return;
    auto saved = ssh->save_connection(r.connection, {.password = r.password,
                                                     .passphrase = r.passphrase,
                                                     .private_key = r.private_key});
    if (!saved) return ssh_error(x, saved.error().message());
    m::SshConnectionSaved out{.node_id = x.context().node_id, .connection = std::move(*saved)};
    x.reply(out);
}

void delete_connection(Exchange& x, const rq::DeleteSshConnection& r) {
    auto* ssh = service_for(x, r.node_id);
    if (!ssh) return;
    auto gone = ssh->delete_connection(r.id);
    if (!gone) return ssh_error(x, gone.error().message());
    m::SshConnectionDeleted out{.node_id = x.context().node_id, .id = r.id};
    x.reply(out);
}

void connect(Exchange& x, const rq::ConnectSsh& r) {
    auto* ssh = service_for(x, r.node_id);
    if (!ssh) return;
    auto& context = x.context();
    auto session = ssh->connect(context.sessions, r.id);
    if (!session) return ssh_error(x, session.error().message());
    // The requester learns of the session as of one it opened itself, from
    // the record and before it is told to open it, and follows it from the
    // start: a refused connection ends at once, often before its client asks
    // for the output, and that client must keep showing what ssh said. A
    // follower hears the end as session_completed, not as the session's
    // leaving the table.
    x.follow(session->id, true);
    auto info = session_info(*session, context);
    x.reply(m::TerminalOpened{info});
    x.reply(m::SshConnected{.node_id = context.node_id, .connection_id = r.id, .session_id = session->id});
    x.others_session_added(info);
}

void list_credentials(Exchange& x, const rq::ListSshCredentials& r) {
    auto* ssh = service_for(x, r.node_id);
    if (!ssh) return;
    auto all = ssh->credentials();
    if (!all) return ssh_error(x, all.error().message());
    x.reply(m::SshCredentials{.node_id = x.context().node_id, .credentials = std::move(*all)});
}

void save_credential(Exchange& x, const rq::SaveSshCredential& r) {
    auto* ssh = service_for(x, r.node_id);
    if (!ssh) return;
    auto saved = ssh->save_credential(r.credential, {.secret = r.secret, .passphrase = r.passphrase});
    if (!saved) return ssh_error(x, saved.error().message());
    m::SshCredentialSaved out{.node_id = x.context().node_id, .credential = std::move(*saved)};
    x.reply(out);
}

void delete_credential(Exchange& x, const rq::DeleteSshCredential& r) {
    auto* ssh = service_for(x, r.node_id);
    if (!ssh) return;
    auto gone = ssh->delete_credential(r.id);
    if (!gone) return ssh_error(x, gone.error().message());
    m::SshCredentialDeleted out{.node_id = x.context().node_id, .id = r.id};
    x.reply(out);
}

}  // namespace

std::vector<Route> ssh_routes() {
    return {
        on_worker<rq::ListSshConnections, list_connections>(),
        on_worker<rq::SaveSshConnection, save_connection>(),
        on_worker<rq::DeleteSshConnection, delete_connection>(),
        on_worker<rq::ConnectSsh, connect>(),
        on_worker<rq::ListSshCredentials, list_credentials>(),
        on_worker<rq::SaveSshCredential, save_credential>(),
        on_worker<rq::DeleteSshCredential, delete_credential>(),
    };
}

}  // namespace vesk::daemon
