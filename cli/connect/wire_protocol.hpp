#pragma once
// The protocol description of protocol.hpp on the real wire types: requests
// are wire::ClientMessage, replies and pushes wire::ServerMessage.

#include <optional>
#include <string>
#include <string_view>

#include "cli/connect/protocol.hpp"
#include "wire/client_message.hpp"
#include "wire/server_message.hpp"

namespace vesk::connect {

// What this program says it is in `auth`.
inline constexpr const char* client_platform = "linux-x64";

struct WireProtocol {
    using ClientMessage = wire::ClientMessage;
    using ServerMessage = wire::ServerMessage;

    static ClientMessage auth(const std::string& token);
    static Result<std::string> serialize(const ClientMessage& request);
    static Result<ServerMessage> parse(std::string_view text);
    static ServerMessage output(const OutputFrame& frame);
    static AuthVerdict auth_verdict(const ServerMessage& message);
    static std::optional<ClientNoticeView> notice(const ServerMessage& message);
    static std::string_view kind(const ServerMessage& message);
    static std::string debug(const ServerMessage& message);
};

static_assert(MessageProtocol<WireProtocol>);

}  // namespace vesk::connect
