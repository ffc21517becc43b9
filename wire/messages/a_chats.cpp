// Tables of the authentication result, chat, node command error and model list
// kinds.

#include "wire/messages/a_chats.hpp"

#include "wire/messages/a_parts.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::defaulted;
using vesk::wire::field;
using vesk::wire::optional_defaulted;
namespace flag = vesk::wire::flag;

VESK_WIRE_DESCRIBE_VARIANT(m::AuthResult, "ServerMessage", "AuthResult", "auth_result",
                           field<&m::AuthResult::success>("success"),
                           field<&m::AuthResult::message>("message", optional_defaulted),
                           field<&m::AuthResult::daemon_version>("daemon_version", optional_defaulted),
                           field<&m::AuthResult::platform>("platform", optional_defaulted),
                           field<&m::AuthResult::adoption_mode>("adoption_mode", defaulted),
                           field<&m::AuthResult::peer_token>("peer_token", optional_defaulted, flag::credential),
                           field<&m::AuthResult::cluster_token>("cluster_token", optional_defaulted, flag::credential),
                           field<&m::AuthResult::node_name>("node_name", optional_defaulted),
                           field<&m::AuthResult::build_date>("build_date", optional_defaulted),
                           field<&m::AuthResult::connection_id>("connection_id", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::ChatList, "ServerMessage", "ChatList", "chat_list", field<&m::ChatList::chats>("chats"));
VESK_WIRE_DESCRIBE_VARIANT(m::ChatCreated, "ServerMessage", "ChatCreated", "chat_created",
                           field<&m::ChatCreated::chat>("chat"));
VESK_WIRE_DESCRIBE_VARIANT(m::NodeCommandError, "ServerMessage", "NodeCommandError", "node_command_error",
                           field<&m::NodeCommandError::node_id>("node_id"),
                           field<&m::NodeCommandError::command_name>("command_name"),
                           field<&m::NodeCommandError::message>("message"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentModelList, "ServerMessage", "AgentModelList", "agent_model_list",
                           field<&m::AgentModelList::provider>("provider", optional_defaulted),
                           field<&m::AgentModelList::models>("models"),
                           field<&m::AgentModelList::fetched_at>("fetched_at"));

namespace vesk::wire::messages {

void add_group_a_chats(BodyTable<ServerKind>& t) {
    t.add<msg::AuthResult>();
    t.add<msg::ChatList>();
    t.add<msg::ChatCreated>();
    t.add<msg::NodeCommandError>();
    t.add<msg::AgentModelList>();
}

}  // namespace vesk::wire::messages
