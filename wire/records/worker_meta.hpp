#pragma once
// The standing data of one team worker.

#include <cstdint>
#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct WorkerMeta {
    std::optional<std::string> name;
    std::optional<std::string> branch;
    std::optional<std::string> working_dir;
    Timestamp started_at;
    std::uint32_t index = 0;
    TeamPermissionMode permission_mode = TeamPermissionMode::Bypass;

    bool operator==(const WorkerMeta&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::WorkerMeta);
