#pragma once
// Settings a daemon reports about its node: the notes vault with its S3
// synchronisation, and the OpenRouter API key. Secrets appear only as flags
// saying whether one is stored; the keys travel only inside the set requests.

#include <cstdint>
#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"

namespace vesk::wire {

struct NotesSettings {
    bool configured = false;
    bool enabled = false;                   // the stored S3 sync switch
    std::optional<std::string> local_dir;   // none or empty: the daemon's default
    std::optional<std::string> user;        // none or empty: the daemon's own user
    std::string resolved_dir;               // the vault directory in effect
    std::optional<std::string> bucket;
    std::optional<std::string> endpoint;    // none or empty: the standard AWS endpoint
    std::optional<std::string> region;
    bool access_key_set = false;
    bool secret_key_set = false;
    std::uint64_t sync_interval_secs = 0;
    bool sync_enabled = false;

    bool operator==(const NotesSettings&) const = default;
};

struct OpenRouterSettings {
    bool api_key_set = false;
    std::optional<ApiKeySource> api_key_source;  // none when there is no key

    bool operator==(const OpenRouterSettings&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::NotesSettings);
VESK_WIRE_DECLARE(vesk::wire::OpenRouterSettings);
