#pragma once
// One entry of a directory listing (project, node file system or notes).

#include <cstdint>
#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"

namespace vesk::wire {

struct FsEntry {
    std::string name;
    std::string path;
    FsEntryKind kind{};
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;  // on the daemon's own time scale
    bool is_symlink_dir = false;

    bool operator==(const FsEntry&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::FsEntry);
