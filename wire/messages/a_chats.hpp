#pragma once
// ServerMessage kinds of group A: the authentication result, chats, a node
// command that failed and agent model lists. Tables in wire/messages/a_chats.cpp.

#include <optional>
#include <string>
#include <vector>

#include "wire/records/chat_info.hpp"
#include "wire/records/model_info.hpp"
#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `auth_result`: the daemon's answer to `auth`.
struct AuthResult {
    static constexpr ServerKind kind = ServerKind::AuthResult;
    bool success = false;
    std::optional<std::string> message;  // the reason of a refusal
    std::optional<std::string> daemon_version;
    std::optional<std::string> platform;
    bool adoption_mode = false;  // reconnect with `peer_token`
    std::optional<std::string> peer_token;
    std::optional<std::string> cluster_token;
    std::optional<std::string> node_name;
    std::optional<std::string> build_date;
    std::optional<std::string> connection_id;  // free text, not a UUID
    bool operator==(const AuthResult&) const = default;
};

// `chat_list`: the answer to `list_chats`.
struct ChatList {
    static constexpr ServerKind kind = ServerKind::ChatList;
    std::vector<ChatInfo> chats;
    bool operator==(const ChatList&) const = default;
};

// `chat_created`: a chat that was created.
struct ChatCreated {
    static constexpr ServerKind kind = ServerKind::ChatCreated;
    ChatInfo chat;
    bool operator==(const ChatCreated&) const = default;
};

// `node_command_error`: `run_node_command` could not start the command.
struct NodeCommandError {
    static constexpr ServerKind kind = ServerKind::NodeCommandError;
    std::string node_id;
    std::string command_name;
    std::string message;
    bool operator==(const NodeCommandError&) const = default;
};

// `agent_model_list`: the answer to `list_agent_models`.
struct AgentModelList {
    static constexpr ServerKind kind = ServerKind::AgentModelList;
    std::optional<std::string> provider;
    std::vector<ModelInfo> models;
    Timestamp fetched_at;
    bool operator==(const AgentModelList&) const = default;
};

}  // namespace vesk::wire::msg
