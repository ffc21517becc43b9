#pragma once
// One model a node can give an agent worker.

#include <cstdint>
#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"

namespace vesk::wire {

struct ModelInfo {
    std::string provider;
    std::string id;  // the provider's model identifier, not a UUID
    std::string label;
    ModelTier tier{};
    std::optional<std::uint32_t> context_window;
    ModelSource source{};
    bool recommended = false;

    bool operator==(const ModelInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::ModelInfo);
