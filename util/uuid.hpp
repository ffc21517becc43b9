#pragma once
// 128-bit identifiers. Text in: the four standard forms (32 hex digits;
// 8-4-4-4-12 with hyphens; that inside braces; that behind "urn:uuid:"),
// hex digits of either case. Text out: lower-case hyphenated.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vesk {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random_v4();
    // Fails with the reason naming the first problem, e.g.
    // "invalid group count: expected 5, found 3".
    static Result<Uuid> parse(std::string_view text);

    std::string to_string() const;  // "67e55044-10b1-426f-9247-bb680e5fe0c8"
    bool is_nil() const;

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace vesk

template <>
struct std::hash<vesk::Uuid> {
    std::size_t operator()(const vesk::Uuid& id) const noexcept;
};
