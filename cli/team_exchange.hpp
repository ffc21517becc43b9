#pragma once
// What the team subcommands share: printing results and asking the daemon
// for one reply over the runner's connection.

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/connect/wire_protocol.hpp"
#include "util/error.hpp"
#include "wire/messages/cluster.hpp"

namespace vesk::cli::team_exchange {

inline void print_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

inline void print_err(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

inline void ignore_error(const std::string&) {}

// Sends `request` and waits for `Reply` or `error`; an error reply is logged
// by `log_error` and fails with "error: " and the daemon's message.
template <class Reply, class LogError = decltype(&ignore_error)>
Result<Reply> ask(connect::DaemonConnection& connection, const wire::ClientMessage& request,
                  LogError log_error = &ignore_error) {
    using Protocol = connect::WireProtocol;
    VESK_TRY_STATUS(connect::send_client_message<Protocol>(*connection.socket, request));
    VESK_TRY(auto reply, connect::recv_response<Protocol>(*connection.socket, {wire::wire_name(Reply::kind)}));
    if (const auto* error = reply.template get<wire::msg::Error>()) {
        log_error(error->message);
        return fail(fmt::format("error: {}", error->message));
    }
    if (const auto* body = reply.template get<Reply>()) return *body;
    return fail(fmt::format("unexpected server response: {}", reply.diagnostic_text()));
}

}  // namespace vesk::cli::team_exchange
