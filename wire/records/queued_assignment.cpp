#include "wire/records/queued_assignment.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::QueuedAssignment;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "QueuedAssignment",
                   field<&R::id>("id"),
                   field<&R::prompt>("prompt"),
                   field<&R::name>("name", optional_defaulted),
                   field<&R::role>("role", optional_defaulted),
                   field<&R::agent>("agent", optional_defaulted),
                   field<&R::tier>("tier", optional_defaulted),
                   field<&R::permission_mode>("permission_mode", optional_defaulted),
                   field<&R::queued_at>("queued_at"));

VESK_WIRE_DEFINE(vesk::wire::QueuedAssignment);
