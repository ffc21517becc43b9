#pragma once
// One changed file of a git status; the list holding it says staged or not.

#include <optional>
#include <string>

#include "wire/codec.hpp"

namespace vesk::wire {

struct GitChange {
    std::string path;
    std::string status;  // git's short status code, shown unchanged
    std::optional<std::string> old_path;  // set for a rename or copy

    bool operator==(const GitChange&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::GitChange);
