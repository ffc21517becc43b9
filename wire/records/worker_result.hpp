#pragma once
// The outcome a team worker reported, or that the daemon salvaged for it.

#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct WorkerResult {
    std::optional<bool> success;  // none: not stated
    std::optional<std::string> result;
    Timestamp reported_at;
    WorkerReportSource reported_via = WorkerReportSource::Explicit;

    bool operator==(const WorkerResult&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::WorkerResult);
