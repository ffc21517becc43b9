#pragma once
// The update manifest: one JSON document per update channel beside the
// release files, naming the release and its downloadable artifacts. Read
// here; fetching it, choosing an artifact and checking its digest belong to
// the callers (the self-update, the update check, the app and daemon updates).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "wire/codec.hpp"
#include "wire/enums.hpp"

namespace vesk::wire {

// One downloadable file of a release. Texts are kept exactly as published:
// nothing checks the form of `sha256` or `url`.
struct RemoteArtifact {
    RemoteArtifactKind kind{};
    std::string platform;  // "linux-x64", ...
    std::string filename;
    std::string sha256;  // hexadecimal, as published
    std::uint64_t size = 0;  // bytes
    std::string url;
    std::string build_date;  // empty when the manifest has none

    bool operator==(const RemoteArtifact&) const = default;
};

struct RemoteUpdateManifest {
    std::string version;
    std::string build_date;
    std::vector<RemoteArtifact> artifacts;  // in document order, duplicates kept

    bool operator==(const RemoteUpdateManifest&) const = default;
};

// The manifest of `channel` beside `base`: trailing "/" dropped, a last
// segment ending in ".json" replaced, then "/manifest.json" or
// "/manifest-unstable.json".
std::string manifest_url_for_channel(std::string_view base, UpdateChannel channel);

// Reads a whole response body. The error's text ends with where reading
// stopped: "missing field `version` at line 1 column 2".
Result<RemoteUpdateManifest> read_remote_update_manifest(std::string_view body);

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::RemoteArtifact);
VESK_WIRE_DECLARE(vesk::wire::RemoteUpdateManifest);
