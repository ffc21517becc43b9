#pragma once
// One file of a recursive file listing.

#include <cstdint>
#include <string>

#include "wire/codec.hpp"

namespace vesk::wire {

struct FsTreeFile {
    std::string path;
    std::uint64_t size = 0;

    bool operator==(const FsTreeFile&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::FsTreeFile);
