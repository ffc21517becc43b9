#pragma once
// One worker's entry in a merge of the workers' branches (preview or result).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct MergePreview {
    Uuid worker_session_id;
    std::optional<std::string> name;
    std::string branch;
    std::uint64_t ahead_commits = 0;  // a word-size count on the wire ("usize")
    std::vector<std::string> changed_files;
    std::vector<std::string> conflicts;
    bool merged = false;
    std::optional<std::string> error;

    bool operator==(const MergePreview&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::MergePreview);
