#include "wire/records/team_chat_message.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::TeamChatMessage;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "TeamChatMessage",
                   field<&R::id>("id"),
                   field<&R::from_session_id>("from_session_id"),
                   field<&R::to_session_id>("to_session_id", optional),
                   field<&R::payload>("payload"),
                   field<&R::sent_at>("sent_at"));

VESK_WIRE_DEFINE(vesk::wire::TeamChatMessage);
