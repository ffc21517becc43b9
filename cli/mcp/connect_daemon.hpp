#pragma once
// The per-call daemon connection over the connection templates of
// cli/connect, for any protocol description whose messages are the wire types.

#include <chrono>
#include <memory>

#include "cli/connect/protocol.hpp"
#include "cli/mcp/daemon_link.hpp"

namespace vesk::mcp {

template <connect::MessageProtocol P>
class ConnectedChannel final : public DaemonChannel {
public:
    // A tool call may wait on a team for as long as the daemon allows one
    // (300 s), so its replies get that on top of the usual deadline.
    explicit ConnectedChannel(connect::DaemonConnection connection) : connection_(std::move(connection)) {
        constexpr std::chrono::seconds longest_team_wait{300};
        connection_.socket->set_receive_deadline(longest_team_wait + connect::reply_deadline(), "the tool call");
    }
    Status send(const wire::ClientMessage& request) override {
        return connect::send_client_message<P>(*connection_.socket, request);
    }
    Result<wire::ServerMessage> receive() override { return connect::recv_server_message<P>(*connection_.socket); }

private:
    connect::DaemonConnection connection_;
};

// One connection per call; no redirect is followed.
template <connect::MessageProtocol P>
DaemonConnector connector_over(const McpDaemonSettings& settings) {
    return [settings]() -> Result<std::unique_ptr<DaemonChannel>> {
        auto connection = connect::connect<P>(settings.host, settings.port, settings.tls, settings.token);
        if (!connection) return std::unexpected(std::move(connection).error().wrap("connecting to vesk daemon"));
        return std::make_unique<ConnectedChannel<P>>(std::move(*connection));
    };
}

}  // namespace vesk::mcp
