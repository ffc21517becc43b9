#pragma once
// The message-level steps of talking to a daemon, written against a small
// protocol description so the wire types plug in from outside:
//
//   struct P {
//       using ClientMessage = ...;  using ServerMessage = ...;
//       static ClientMessage auth(const std::string& token);          // the `auth` request
//       static Result<std::string> serialize(const ClientMessage&);   // compact JSON
//       static Result<ServerMessage> parse(std::string_view text);    // one text frame
//       static ServerMessage output(const OutputFrame&);              // a kind-1 output frame
//       static AuthVerdict auth_verdict(const ServerMessage&);        // the first answer to `auth`
//       static std::optional<ClientNoticeView> notice(const ServerMessage&);  // a `client_notice` push
//       static std::string_view kind(const ServerMessage&);           // "session_list", "error", ...
//       static std::string debug(const ServerMessage&);               // the diagnostic rendering
//   };

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/connect/daemon_connection.hpp"
#include "cli/connect/output_frame.hpp"
#include "cli/connect/utf8.hpp"
#include "util/log.hpp"

namespace vesk::connect {

template <class P>
concept MessageProtocol = requires(const typename P::ClientMessage& request, const typename P::ServerMessage& message,
                                   std::string_view text, const OutputFrame& frame, const std::string& token) {
    { P::auth(token) } -> std::same_as<typename P::ClientMessage>;
    { P::serialize(request) } -> std::same_as<Result<std::string>>;
    { P::parse(text) } -> std::same_as<Result<typename P::ServerMessage>>;
    { P::output(frame) } -> std::same_as<typename P::ServerMessage>;
    { P::auth_verdict(message) } -> std::same_as<AuthVerdict>;
    { P::notice(message) } -> std::same_as<std::optional<ClientNoticeView>>;
    { P::kind(message) } -> std::convertible_to<std::string_view>;
    { P::debug(message) } -> std::convertible_to<std::string>;
};

// The largest message a daemon reads: past it, it closes the connection
// before the request is read, and the sender would see only a broken pipe.
inline constexpr std::size_t daemon_message_limit_bytes = 64 * 1024 * 1024;

// One request as one text frame.
template <MessageProtocol P>
Status send_client_message(Connection& socket, const typename P::ClientMessage& request) {
    VESK_TRY(std::string text, P::serialize(request));
    if (text.size() > daemon_message_limit_bytes) {
        return fail("the request is " + std::to_string(text.size()) + " bytes, more than the " +
                    std::to_string(daemon_message_limit_bytes) + " bytes a daemon takes");
    }
    return with_context(socket.send_text(text), [] { return "websocket send error"; });
}

// The next message: text frames are parsed, kind-1 output frames become
// `output` messages, every other binary frame is skipped.
template <MessageProtocol P>
Result<typename P::ServerMessage> recv_server_message(Connection& socket) {
    for (;;) {
        VESK_TRY(Frame frame, socket.receive());
        if (frame.kind == FrameKind::text) {
            return with_context(P::parse(frame.payload), [] { return "invalid server message"; });
        }
        auto output = decode_output_frame(frame.payload);
        if (output && output->kind == 1) {
            output->data = utf8_lossy(output->data);
            return P::output(*output);
        }
    }
}

// Reads until a message of an awaited kind or an `error` reply, printing
// client notices and dropping every other push.
template <MessageProtocol P>
Result<typename P::ServerMessage> recv_response(Connection& socket, std::initializer_list<std::string_view> awaited) {
    auto logger = log::get("vesk::connect");
    for (;;) {
        VESK_TRY(auto message, recv_server_message<P>(socket));
        if (auto notice = P::notice(message)) {
            print_client_notice(*notice);
            continue;
        }
        std::string_view kind = P::kind(message);
        if (kind == "error") return message;
        for (auto wanted : awaited) {
            if (kind == wanted) return message;
        }
        if (logger->should_log(spdlog::level::debug)) {
            logger->debug("recv_response: dropping unsolicited push while awaiting reply skipped={}",
                          std::string(P::debug(message)));
        }
    }
}

// The first request itself when it is a send: the same text again is taken
// off `sent_ahead` instead of going out twice.
template <MessageProtocol P>
Status send_request(DaemonConnection& connection, const typename P::ClientMessage& request) {
    if (!connection.sent_ahead.empty()) {
        std::string ahead = std::exchange(connection.sent_ahead, {});
        if (auto text = P::serialize(request); text && *text == ahead) return {};
    }
    return send_client_message<P>(*connection.socket, request);
}

// Opens, writes `auth`, reads exactly one answer. A `redirect` becomes a
// RedirectError only when `follow_redirects` is set. `ahead`, when given, is
// written right behind `auth`, saving a round trip: the daemon handles a
// connection's messages in order and nothing after a refused `auth`. A
// failed write of it is left to the command's own send.
template <MessageProtocol P>
std::expected<DaemonConnection, ConnectError> connect_and_authenticate(const std::string& host, std::uint16_t port,
                                                                       bool tls, const std::string& token,
                                                                       bool follow_redirects,
                                                                       const typename P::ClientMessage* ahead = nullptr) {
    auto socket = open_daemon_socket(host, port, tls);
    if (!socket) return std::unexpected(std::move(socket.error()));
    if (auto sent = send_client_message<P>(**socket, P::auth(token)); !sent) return std::unexpected(sent.error());
    std::string sent_ahead;
    if (ahead) {
        auto text = P::serialize(*ahead);
        if (text && (*socket)->send_text(*text)) sent_ahead = std::move(*text);
    }
    auto answer = recv_server_message<P>(**socket);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto connection = finish_auth(std::move(*socket), P::auth_verdict(*answer), follow_redirects);
    if (connection) connection->sent_ahead = std::move(sent_ahead);
    return connection;
}

// One address; a redirect is an unexpected answer like any other.
template <MessageProtocol P>
Result<DaemonConnection> connect(const std::string& host, std::uint16_t port, bool tls, const std::string& token,
                                 const typename P::ClientMessage* ahead = nullptr) {
    auto connected = connect_and_authenticate<P>(host, port, tls, token, false, ahead);
    if (!connected) return fail(connected.error().error());
    return std::move(*connected);
}

// The node-list walk; the only path that follows leader redirects.
template <MessageProtocol P>
Result<NodeConnection> connect_any_node(const std::vector<std::string>& nodes, const std::string& token, bool tls) {
    return walk_nodes(nodes, [&](const HostPort& address) {
        return connect_and_authenticate<P>(address.host, address.port, tls, token, true);
    });
}

}  // namespace vesk::connect
