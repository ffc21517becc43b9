#include "wire/records/inbox_entry.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<InboxEntry> {
    using R = InboxEntry;
    static constexpr std::string_view name = "InboxEntry";
    static constexpr auto fields = std::tuple{
        field<&R::seq>("seq"),
        field<&R::from_session_id>("from_session_id"),
        field<&R::payload>("payload"),
        field<&R::delivered_at>("delivered_at"),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::InboxEntry);
