#pragma once
// A stand-in for the wire types: requests are raw JSON text, and a server
// message is its `type` plus its raw text, read with a few string searches.

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/connect/protocol.hpp"

namespace vesk::connect::testing {

struct RawMessage {
    std::string kind;
    std::string text;
    std::optional<OutputFrame> output;
};

// The string value of `"name":"..."` (no escapes), or none.
inline std::optional<std::string> raw_field(std::string_view text, std::string_view name) {
    std::string key = fmt::format("\"{}\":\"", name);
    auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto start = at + key.size();
    auto end = text.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(start, end - start));
}

struct RawProtocol {
    using ClientMessage = std::string;
    using ServerMessage = RawMessage;

    static ClientMessage auth(const std::string& token) {
        return fmt::format(R"({{"type":"auth","token":"{}","client_name":null}})", token);
    }
    static Result<std::string> serialize(const ClientMessage& m) { return m; }
    static Result<ServerMessage> parse(std::string_view text) {
        auto kind = raw_field(text, "type");
        if (!kind) return fail("missing field `type`");
        return RawMessage{*kind, std::string(text), std::nullopt};
    }
    static ServerMessage output(const OutputFrame& frame) { return {"output", {}, frame}; }
    static AuthVerdict auth_verdict(const ServerMessage& m) {
        AuthVerdict v;
        if (m.kind == "auth_result") {
            bool ok = m.text.find(R"("success":true)") != std::string::npos;
            v.kind = ok ? AuthVerdict::Kind::accepted : AuthVerdict::Kind::refused;
            v.message = raw_field(m.text, "message");
            v.daemon_version = raw_field(m.text, "daemon_version");
            v.platform = raw_field(m.text, "platform");
            v.peer_token = raw_field(m.text, "peer_token");
            v.adoption_mode = m.text.find(R"("adoption_mode":true)") != std::string::npos;
        } else if (m.kind == "redirect") {
            v.kind = AuthVerdict::Kind::redirect;
            v.leader_address = raw_field(m.text, "leader_address").value_or("");
        }
        v.rendering = debug(m);
        return v;
    }
    static std::optional<ClientNoticeView> notice(const ServerMessage& m) {
        if (m.kind != "client_notice") return std::nullopt;
        ClientNoticeView n;
        n.level = raw_field(m.text, "level") == "warning" ? ClientNoticeView::Level::warning
                                                          : ClientNoticeView::Level::info;
        n.message = raw_field(m.text, "message").value_or("");
        n.detail = raw_field(m.text, "detail");
        return n;
    }
    static std::string_view kind(const ServerMessage& m) { return m.kind; }
    static std::string debug(const ServerMessage& m) {
        if (m.output) return fmt::format("Output {{ seq: {}, data: \"{}\" }}", m.output->seq, m.output->data);
        return fmt::format("{} {}", m.kind, m.text);
    }
};

static_assert(MessageProtocol<RawProtocol>);

}  // namespace vesk::connect::testing
