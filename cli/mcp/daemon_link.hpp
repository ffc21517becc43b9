#pragma once
// One tool call's daemon connection, behind a small interface so the tools
// can be driven by a scripted channel in tests and by the real connection
// (connect_daemon.cpp) in the program.

#include <functional>
#include <memory>

#include "cli/mcp/server.hpp"
#include "util/error.hpp"
#include "wire/client_message.hpp"
#include "wire/server_message.hpp"

namespace vesk::mcp {

class DaemonChannel {
public:
    virtual ~DaemonChannel() = default;
    virtual Status send(const wire::ClientMessage& request) = 0;
    virtual Result<wire::ServerMessage> receive() = 0;
};

// Opens and authenticates a fresh connection for one tool call.
using DaemonConnector = std::function<Result<std::unique_ptr<DaemonChannel>>()>;

// Reads until a message of kind `wanted` for which `accept` holds, or an
// `error` reply (its message becomes the failure, unchanged). Every other
// message is dropped.
Result<wire::ServerMessage> await_reply(DaemonChannel& channel, wire::ServerKind wanted,
                                        const std::function<bool(const wire::ServerMessage&)>& accept = {});

// send, then await_reply; gives the body of the awaited kind.
template <class Reply>
Result<Reply> exchange(DaemonChannel& channel, const wire::ClientMessage& request,
                       const std::function<bool(const wire::ServerMessage&)>& accept = {}) {
    VESK_TRY_STATUS(channel.send(request));
    VESK_TRY(wire::ServerMessage reply, await_reply(channel, Reply::kind, accept));
    const Reply* body = reply.get<Reply>();
    if (!body) return fail("reply without its body");
    return *body;
}

}  // namespace vesk::mcp
