#include "wire/records/chat_attachment.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<ChatAttachment> {
    using R = ChatAttachment;
    static constexpr std::string_view name = "ChatAttachment";
    static constexpr auto fields = std::tuple{
        field<&R::id>("id"),
        field<&R::node_id>("node_id", optional_defaulted),
        field<&R::node_label>("node_label"),
        field<&R::path>("path"),
        field<&R::kind>("kind"),
        field<&R::added_at>("added_at"),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::ChatAttachment);
