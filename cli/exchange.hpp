#pragma once
// What the connected subcommands share: printing results and asking the
// daemon for one reply over the runner's connection.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/connect/wire_protocol.hpp"
#include "cli/lists.hpp"
#include "cli/output.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "wire/client_message.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/server_message.hpp"

namespace vesk::cli::exchange {

// Flushes standard output first so the two streams keep their order on a terminal.
inline void print_err(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

inline void ignore_error(const std::string&) {}

// The operation a request stands for in the warning about a reply of an
// unexpected kind ("new session" in "unexpected response to new session").
std::string_view operation_word(wire::RequestKind kind);

// Logs that warning, with the reply's diagnostic text in `msg`, and gives
// the failure of the subcommand.
Error unexpected_reply(std::string_view operation, const wire::ServerMessage& reply);

inline Status send(connect::DaemonConnection& connection, const wire::ClientMessage& request) {
    return connect::send_request<connect::WireProtocol>(connection, request);
}

// Waits for a `Reply` or an `error`. An error reply is logged by `log_error`
// and fails with `prefix` and the daemon's message; any other reply is
// logged as an unexpected response to `operation`.
template <class Reply, class LogError = decltype(&ignore_error)>
Result<Reply> await_reply(connect::DaemonConnection& connection, LogError log_error = &ignore_error,
                          std::string_view prefix = "error", std::string_view operation = {}) {
    VESK_TRY(auto reply,
             connect::recv_response<connect::WireProtocol>(*connection.socket, {wire::wire_name(Reply::kind)}));
    if (const auto* error = reply.template get<wire::msg::Error>()) {
        // A refusal of several lines (a daemon's own report) keeps them.
        std::string message = shown_lines(error->message);
        log_error(message);
        return fail(fmt::format("{}: {}", prefix, message));
    }
    // Moved out, not copied: a list of many sessions is large.
    if (auto* body = reply.template get<Reply>()) return std::move(*body);
    return std::unexpected(unexpected_reply(operation.empty() ? wire::wire_name(Reply::kind) : operation, reply));
}

// Sends `request`, then waits as await_reply does. `operation` defaults to
// the request's operation word.
template <class Reply, class LogError = decltype(&ignore_error)>
Result<Reply> ask(connect::DaemonConnection& connection, const wire::ClientMessage& request,
                  LogError log_error = &ignore_error, std::string_view prefix = "error",
                  std::string_view operation = {}) {
    VESK_TRY_STATUS(send(connection, request));
    return await_reply<Reply>(connection, log_error, prefix,
                              operation.empty() ? operation_word(request.kind()) : operation);
}

// The resource subcommands' exchange: waits for one of `awaited` or an
// `error` (which fails with "error: " and the daemon's message), printing
// notices and dropping other pushes. A message of an awaited kind that
// `accept` turns down is dropped like a push.
template <class Accept>
Result<wire::ServerMessage> await_any(connect::DaemonConnection& connection,
                                      std::initializer_list<std::string_view> awaited, Accept accept) {
    for (;;) {
        VESK_TRY(auto reply, connect::recv_response<connect::WireProtocol>(*connection.socket, awaited));
        if (const auto* error = reply.template get<wire::msg::Error>()) {
            return fail(fmt::format("error: {}", shown_lines(error->message)));
        }
        if (accept(reply)) return reply;
        log::get("vesk::connect")
            ->debug("recv_response: dropping unsolicited push while awaiting reply skipped={}", reply.diagnostic_text());
    }
}

inline bool any_reply(const wire::ServerMessage&) { return true; }

inline Result<wire::ServerMessage> ask_any(connect::DaemonConnection& connection, const wire::ClientMessage& request,
                                           std::initializer_list<std::string_view> awaited) {
    VESK_TRY_STATUS(send(connection, request));
    return await_any(connection, awaited, &any_reply);
}

// The body of a reply that await_any returned; a kind whose members did not
// match its body is no answer.
template <class Reply>
Result<Reply> body_of(const wire::ServerMessage& reply) {
    if (const auto* body = reply.template get<Reply>()) return *body;
    return std::unexpected(unexpected_reply(wire::wire_name(Reply::kind), reply));
}

// The wire name of a reply type, for the lists of awaited kinds.
template <class Reply>
inline std::string_view name_of() {
    return wire::wire_name(Reply::kind);
}

}  // namespace vesk::cli::exchange
