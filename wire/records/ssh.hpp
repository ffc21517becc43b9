#pragma once
// Saved SSH credentials and connections. Neither carries a secret: only flags
// telling whether one is stored; the secrets travel in the save requests'
// own members.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

inline constexpr std::uint16_t default_ssh_port = 22;

struct SshCredential {
    Uuid id;
    std::optional<Uuid> node_id;
    std::string name;
    SshCredentialKind kind{};
    bool passphrase_set = false;
    Timestamp created_at;
    Timestamp updated_at;

    bool operator==(const SshCredential&) const = default;
};

struct SshConnection {
    Uuid id;
    std::optional<Uuid> node_id;
    std::string name;
    std::string host;
    std::uint16_t port = default_ssh_port;
    std::string username;
    std::optional<std::string> remote_dir;  // left out of the JSON when none
    SshAuthMethod auth;
    std::vector<std::string> extra_args;
    Timestamp created_at;
    Timestamp updated_at;

    bool operator==(const SshConnection&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::SshCredential);
VESK_WIRE_DECLARE(vesk::wire::SshConnection);
