#include "wire/records/queued_assignment.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<QueuedAssignment> {
    using R = QueuedAssignment;
    static constexpr std::string_view name = "QueuedAssignment";
    static constexpr auto fields = std::tuple{
        field<&R::id>("id"),
        field<&R::prompt>("prompt"),
        field<&R::name>("name", optional_defaulted),
        field<&R::role>("role", optional_defaulted),
        field<&R::agent>("agent", optional_defaulted),
        field<&R::tier>("tier", optional_defaulted),
        field<&R::permission_mode>("permission_mode", optional_defaulted),
        field<&R::queued_at>("queued_at"),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::QueuedAssignment);
