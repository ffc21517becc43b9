#include "wire/records/team_chat_message.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<TeamChatMessage> {
    using R = TeamChatMessage;
    static constexpr std::string_view name = "TeamChatMessage";
    static constexpr auto fields = std::tuple{
        field<&R::id>("id"),
        field<&R::from_session_id>("from_session_id"),
        field<&R::to_session_id>("to_session_id", optional),
        field<&R::payload>("payload"),
        field<&R::sent_at>("sent_at"),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::TeamChatMessage);
