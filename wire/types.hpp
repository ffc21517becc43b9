#pragma once
// Value types of wire fields beyond the plain C++ ones.

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "util/uuid.hpp"
#include "wire/json.hpp"

namespace vesk::wire {

using vesk::Uuid;

// A byte payload; travels as standard base64 text with padding.
struct Bytes {
    std::vector<std::uint8_t> data;
    bool operator==(const Bytes&) const = default;
};

// A UTC instant. `nanos` of 1e9 or more marks a leap second (second 60).
struct Timestamp {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;
    auto operator<=>(const Timestamp&) const = default;
};

// A free-form JSON value kept as received.
using Json = json::Value;

}  // namespace vesk::wire
