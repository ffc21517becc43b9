#include "cli/connect/wire_protocol.hpp"

#include "wire/messages/a.hpp"
#include "wire/messages/c.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::connect {

namespace msg = wire::msg;

WireProtocol::ClientMessage WireProtocol::auth(const std::string& token) {
    return wire::req::Auth{
        .token = token,
        .client_name = std::nullopt,
        .prefer_leader = false,
        .client_kind = wire::ClientKind(wire::client_kind::Cli{.platform = client_platform}),
    };
}

Result<std::string> WireProtocol::serialize(const ClientMessage& request) {
    return wire::serialize_client_message(request);
}

Result<WireProtocol::ServerMessage> WireProtocol::parse(std::string_view text) {
    auto message = wire::parse_server_message(text);
    if (!message) return fail(message.error().error());
    return std::move(*message);
}

WireProtocol::ServerMessage WireProtocol::output(const OutputFrame& frame) {
    return msg::Output{.session_id = frame.session_id, .seq = frame.seq, .data = frame.data};
}

AuthVerdict WireProtocol::auth_verdict(const ServerMessage& message) {
    AuthVerdict verdict;
    // Every answer keeps its text: a redirect that this connection does not
    // follow is reported with it like any other unexpected answer.
    verdict.rendering = message.diagnostic_text();
    if (const auto* result = message.get<msg::AuthResult>()) {
        verdict.kind = result->success ? AuthVerdict::Kind::accepted : AuthVerdict::Kind::refused;
        verdict.daemon_version = result->daemon_version;
        verdict.platform = result->platform;
        verdict.peer_token = result->peer_token;
        verdict.adoption_mode = result->adoption_mode;
        verdict.message = result->message;
    } else if (const auto* redirect = message.get<msg::Redirect>()) {
        verdict.kind = AuthVerdict::Kind::redirect;
        verdict.leader_address = redirect->leader_address;
    }
    return verdict;
}

std::optional<ClientNoticeView> WireProtocol::notice(const ServerMessage& message) {
    const auto* push = message.get<msg::ClientNotice>();
    if (!push) return std::nullopt;
    const auto& notice = push->notice;
    return ClientNoticeView{
        .level = notice.level == wire::ClientNoticeLevel::Warning ? ClientNoticeView::Level::warning
                                                                   : ClientNoticeView::Level::info,
        .message = notice.message,
        .detail = notice.detail,
        .session_id = notice.session_id,
    };
}

std::string_view WireProtocol::kind(const ServerMessage& message) { return wire::wire_name(message.kind()); }

std::string WireProtocol::debug(const ServerMessage& message) { return message.diagnostic_text(); }

}  // namespace vesk::connect
