#pragma once
// An authenticated connection to one daemon, and the parts of connecting that
// do not depend on the message types: opening the socket with the fall-back
// from ws to wss, the leader-redirect error, the node-list walk and the
// printing of client notices. The message-level steps are in protocol.hpp.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/connect/address.hpp"
#include "cli/connect/transport.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace vesk::connect {

// Owned by the one command or tool call that opened it; dropping it closes
// the socket without a close frame.
struct DaemonConnection {
    std::unique_ptr<Connection> socket;  // the write and the read half share it
    std::optional<std::string> daemon_version;
    std::optional<std::string> platform;
    std::optional<std::string> peer_token;
    bool adoption_mode = false;
    // The text of a request sent right behind `auth`, before its answer came:
    // the first send of the same text only takes it off here.
    std::string sent_ahead;
};

// A `redirect` answer to `auth` while redirects are followed.
struct RedirectError {
    std::string leader_address;
    std::string message() const;          // "redirected to leader at {}"
    std::string diagnostic_text() const;  // RedirectError { leader_address: "…" }

    bool operator==(const RedirectError&) const = default;
};

// What connect_and_authenticate fails with: an ordinary error, or a redirect
// that callers recognise by its type, never by its text.
class ConnectError {
public:
    ConnectError(Error error) : value_(std::move(error)) {}
    ConnectError(RedirectError redirect) : value_(std::move(redirect)) {}

    const RedirectError* redirect() const { return std::get_if<RedirectError>(&value_); }
    Error error() const;  // a redirect as the error "redirected to leader at {}"

private:
    std::variant<Error, RedirectError> value_;
};

// How the first answer to `auth` ends the exchange; the message layer reads
// it out of the `auth_result` or other reply.
struct AuthVerdict {
    enum class Kind { accepted, refused, redirect, unexpected };
    Kind kind = Kind::unexpected;
    std::optional<std::string> daemon_version;  // accepted: copied fields
    std::optional<std::string> platform;
    std::optional<std::string> peer_token;
    bool adoption_mode = false;
    std::optional<std::string> message;  // refused: the result's message
    std::string leader_address;          // redirect
    std::string rendering;               // the answer's diagnostic form, shown when it is not followed
};

// Turns the verdict into the connection or the error it stands for.
std::expected<DaemonConnection, ConnectError> finish_auth(std::unique_ptr<Connection> socket, AuthVerdict verdict,
                                                          bool follow_redirects);

// TCP, TLS when asked, the upgrade. A plain attempt answered in TLS is made
// once more over wss (one info event); every failure carries its context line.
Result<std::unique_ptr<Connection>> open_daemon_socket(const std::string& host, std::uint16_t port, bool tls);

// The `client_notice` fields that are shown.
struct ClientNoticeView {
    enum class Level { info, warning };
    Level level = Level::info;
    std::string message;
    std::optional<std::string> detail;
    std::optional<Uuid> session_id;
};

// "[warning] message [session]" and, with a detail, a second line indented by ten blanks.
std::string format_client_notice(const ClientNoticeView& notice);
void print_client_notice(const ClientNoticeView& notice);  // to standard error

struct NodeConnection {
    DaemonConnection connection;
    std::string address;  // the node as it stood in the list
};

// "  - " before each failed attempt's text, the list form of the walk's
// error; joined with "\n" after "failed to connect to any cluster node.\nTried:\n".
std::vector<std::string> format_tried_lines(const std::vector<std::string>& errors);

using NodeAttempt = std::function<std::expected<DaemonConnection, ConnectError>(const HostPort&)>;

// Tries the nodes in order, appending leaders that a node redirects to, each
// address at most once; fails with one error listing every attempt.
Result<NodeConnection> walk_nodes(const std::vector<std::string>& nodes, const NodeAttempt& attempt);

}  // namespace vesk::connect
