#pragma once
// A team member's token usage and how full its context window is.

#include <cstdint>
#include <optional>

#include "wire/codec.hpp"
#include "wire/enums.hpp"

namespace vesk::wire {

struct MemberUsage {
    std::uint64_t context_tokens = 0;
    std::optional<std::uint32_t> context_window;
    std::optional<ContextWindowSource> context_window_source;
    std::optional<std::uint8_t> context_pct;  // percent of the window in use
    std::uint64_t total_input_tokens = 0;
    std::uint64_t total_output_tokens = 0;
    std::uint64_t turns = 0;

    bool operator==(const MemberUsage&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::MemberUsage);
