#pragma once
// A running agent process on the daemon's machine that a client may adopt.

#include <cstdint>
#include <optional>
#include <string>

#include "wire/codec.hpp"

namespace vesk::wire {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::optional<std::string> working_dir;
    std::optional<std::string> cmdline;

    bool operator==(const ProcessInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::ProcessInfo);
