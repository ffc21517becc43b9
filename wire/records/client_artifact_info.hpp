#pragma once
// One client program build that a daemon hands out.

#include <cstdint>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"

namespace vesk::wire {

struct ClientArtifactInfo {
    ClientArtifactKind kind{};
    std::string platform;  // e.g. "linux-x64"
    std::string version;   // dot-separated numbers
    std::string sha256;    // hexadecimal digest of the file
    std::uint64_t size = 0;
    std::string build_date;
    std::string filename;

    bool operator==(const ClientArtifactInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::ClientArtifactInfo);
