#pragma once
// One operating-system account on a node.

#include <cstdint>
#include <optional>
#include <string>

#include "wire/codec.hpp"

namespace vesk::wire {

struct OsUserInfo {
    std::string username;
    std::optional<std::uint32_t> uid;
    bool is_system = false;
    std::optional<std::string> home_dir;

    bool operator==(const OsUserInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::OsUserInfo);
