#pragma once
// What the connected subcommands share: printing results and asking the
// daemon for one reply over the runner's connection.

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/connect/wire_protocol.hpp"
#include "util/error.hpp"
#include "wire/messages/cluster.hpp"

namespace vesk::cli::exchange {

inline void print_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Flushes standard output first so the two streams keep their order on a terminal.
inline void print_err(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

inline void ignore_error(const std::string&) {}

inline Status send(connect::DaemonConnection& connection, const wire::ClientMessage& request) {
    return connect::send_client_message<connect::WireProtocol>(*connection.socket, request);
}

// Waits for a `Reply` or an `error`. An error reply is logged by `log_error`
// and fails with `prefix` and the daemon's message.
template <class Reply, class LogError = decltype(&ignore_error)>
Result<Reply> await_reply(connect::DaemonConnection& connection, LogError log_error = &ignore_error,
                          std::string_view prefix = "error") {
    VESK_TRY(auto reply,
             connect::recv_response<connect::WireProtocol>(*connection.socket, {wire::wire_name(Reply::kind)}));
    if (const auto* error = reply.template get<wire::msg::Error>()) {
        log_error(error->message);
        return fail(fmt::format("{}: {}", prefix, error->message));
    }
    if (const auto* body = reply.template get<Reply>()) return *body;
    // An awaited kind whose members did not match its body is no answer either.
    return fail(fmt::format("unexpected server response: {}", reply.diagnostic_text()));
}

// Sends `request`, then waits as await_reply does.
template <class Reply, class LogError = decltype(&ignore_error)>
Result<Reply> ask(connect::DaemonConnection& connection, const wire::ClientMessage& request,
                  LogError log_error = &ignore_error, std::string_view prefix = "error") {
    VESK_TRY_STATUS(send(connection, request));
    return await_reply<Reply>(connection, log_error, prefix);
}

}  // namespace vesk::cli::exchange
