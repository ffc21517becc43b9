#pragma once
// What the request headers share: the wire value types, enumerations and the
// records that requests carry.

#include <optional>

#include "wire/client_message.hpp"
#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/records/agent_doc.hpp"
#include "wire/records/chat_inputs.hpp"
#include "wire/records/node_command.hpp"
#include "wire/records/ssh.hpp"
#include "wire/records/task.hpp"
#include "wire/records/update_settings.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire::req {

// A field of an update request that keeps, clears or sets a value: none
// keeps it (the member is left out), some(none) clears it (null), some(value)
// sets it. A daemon tells the three apart the same way.
template <class T>
using TriState = std::optional<std::optional<T>>;

}  // namespace vesk::wire::req
