#pragma once
// A session as the daemon describes it: a program in a pseudo-terminal, an
// agent session or an adopted process, with the development server it runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct DevServerUrl {
    DevServerUrlKind kind{};
    std::string url;

    bool operator==(const DevServerUrl&) const = default;
};

struct DevServerInfo {
    std::uint16_t port = 0;
    std::string bound_host;
    std::vector<DevServerUrl> urls;

    bool operator==(const DevServerInfo&) const = default;
};

struct SessionInfo {
    Uuid id;
    std::optional<std::string> name;
    SessionMode mode{};
    std::string working_dir;
    std::optional<std::string> model;
    Timestamp created_at;
    Timestamp last_active;
    std::uint32_t attached_clients = 0;
    std::optional<std::uint32_t> adopted_pid;
    std::optional<Uuid> project_id;
    std::optional<std::string> run_as_user;
    std::optional<std::string> command;
    std::optional<Uuid> node_id;
    TerminalKind kind;  // absent: an agent terminal
    AgentProvider provider = AgentProvider::Claude;
    bool hidden = false;
    std::optional<Uuid> team_id;
    bool is_team_leader = false;
    std::optional<std::string> project_root;  // absent: clients use working_dir
    std::vector<std::string> tags;
    std::optional<DevServerInfo> dev_server;
    std::optional<std::string> claimed_by;
    std::optional<std::string> claim_id;  // the claiming client's connection id
    std::optional<std::uint16_t> pty_cols;
    std::optional<std::uint16_t> pty_rows;
    std::optional<std::string> terminal_title;
    bool agent_working = false;
    bool awaiting_input = false;
    std::optional<std::string> attention_reason;
    std::optional<std::string> attention_prompt;

    bool operator==(const SessionInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::DevServerUrl);
VESK_WIRE_DECLARE(vesk::wire::DevServerInfo);
VESK_WIRE_DECLARE(vesk::wire::SessionInfo);
