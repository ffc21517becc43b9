#pragma once
// The wire form of what the daemon knows: session records as clients see
// them, and the node's identity on the wire.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "daemon/daemon.hpp"
#include "wire/records/session_info.hpp"
#include "wire/types.hpp"

namespace vesk::daemon {

// What auth_result and cluster_status report as this node's platform.
inline constexpr const char* wire_platform = "linux-x64";

wire::Timestamp to_timestamp(std::chrono::system_clock::time_point t);

// The node id as a UUID (none when the configured id is not one).
std::optional<Uuid> node_uuid(const DaemonContext& context);

wire::SessionInfo session_info(const SessionRecord& record, const DaemonContext& context);
wire::SessionInfo session_info(const SessionRecord& record, std::optional<Uuid> node_id);
// The record back from its wire form (what a saved session keeps).
SessionRecord session_record(const wire::SessionInfo& info);
// The session_list of every session, oldest first, as its text: written
// record by record, so that a long table is never held in its wire form
// beside the text. `size_hint`: what the text is likely to take.
std::string session_list_text(const DaemonContext& context, std::size_t size_hint = 0);

}  // namespace vesk::daemon
