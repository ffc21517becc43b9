#include "cli/mcp/daemon_link.hpp"

#include "wire/messages/cluster.hpp"

namespace vesk::mcp {

Result<wire::ServerMessage> await_reply(DaemonChannel& channel, wire::ServerKind wanted,
                                        const std::function<bool(const wire::ServerMessage&)>& accept) {
    for (;;) {
        VESK_TRY(wire::ServerMessage message, channel.receive());
        if (const auto* error = message.get<wire::msg::Error>()) return fail(error->message);
        if (message.kind() == wanted && (!accept || accept(message))) return message;
    }
}

}  // namespace vesk::mcp
