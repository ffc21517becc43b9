#pragma once
// One match of a text search over a node's notes vault, with the lines
// around it.

#include <cstdint>
#include <string>
#include <vector>

#include "wire/codec.hpp"

namespace vesk::wire {

struct NoteSearchHit {
    std::string path;
    std::uint32_t line = 0;    // counted from 1
    std::uint32_t column = 0;  // counted from 1
    std::string line_text;
    std::vector<std::string> before;  // in file order; the last is the line above
    std::vector<std::string> after;

    bool operator==(const NoteSearchHit&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::NoteSearchHit);
