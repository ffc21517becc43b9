#pragma once
// ServerMessage kinds of group A: what a daemon finds on and around its
// node (processes, its addresses, user accounts, discovered nodes).
// Tables in wire/messages/a_inventory.cpp.

#include <optional>
#include <string>
#include <vector>

#include "wire/records/discovered_node.hpp"
#include "wire/records/os_user_info.hpp"
#include "wire/records/process_info.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::msg {

// `process_list`: the answer to `list_processes`.
struct ProcessList {
    static constexpr ServerKind kind = ServerKind::ProcessList;
    std::vector<ProcessInfo> processes;
    bool operator==(const ProcessList&) const = default;
};

// `local_addresses`: the answer to `get_local_addresses`.
struct LocalAddresses {
    static constexpr ServerKind kind = ServerKind::LocalAddresses;
    std::vector<std::string> addresses;
    bool operator==(const LocalAddresses&) const = default;
};

// `os_user_list`: the answer to `list_os_users`.
struct OsUserList {
    static constexpr ServerKind kind = ServerKind::OsUserList;
    std::string node_id;  // free text, not a UUID
    std::vector<OsUserInfo> users;
    bool operator==(const OsUserList&) const = default;
};

// `discovered_nodes`: the answer to `discover_nodes`.
struct DiscoveredNodes {
    static constexpr ServerKind kind = ServerKind::DiscoveredNodes;
    std::vector<DiscoveredNode> nodes;
    std::optional<std::string> message;  // a note on the discovery run
    bool operator==(const DiscoveredNodes&) const = default;
};

}  // namespace vesk::wire::msg
