#pragma once
// Answers to the requests every client sends when it connects, for the
// parts of the system this daemon does not run yet: empty lists and
// settings, plus what the node can tell about itself (identity, addresses,
// users, directories, processes, its log, its clients).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/daemon.hpp"
#include "wire/client_message.hpp"
#include "wire/records/client_notice.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon {

// Their rows in the router's table are `baseline_routes()` (exchange.hpp).

// The outcomes of save_session_file.
wire::ServerMessage session_file_saved(const Uuid& session, const std::string& request_id, const std::string& path);
wire::ServerMessage session_file_error(const Uuid& session, const std::string& request_id, std::string message);

// Non-loopback addresses of this machine's interfaces, IPv4 first.
std::vector<std::string> local_addresses();

}  // namespace vesk::daemon
