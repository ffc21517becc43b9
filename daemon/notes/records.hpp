#pragma once
// What the notes service keeps on disk, in the wire engine's JSON form.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/secret_box.hpp"
#include "wire/codec.hpp"

namespace vesk::daemon::notes {

struct StoredSettings {
    bool enabled = false;
    std::string local_dir;
    std::string user;
    std::string bucket;
    std::string endpoint;
    std::string region;
    std::uint64_t sync_interval_secs = 300;
    bool operator==(const StoredSettings&) const = default;
};

// Apart from the settings, sealed with the daemon's secrets key (0600).
struct StoredKeys {
    std::optional<std::string> access_key;
    std::optional<std::string> secret_key;
    bool operator==(const StoredKeys&) const = default;
};

// A note as both sides held it after the last sync.
struct SyncedNote {
    std::string sha256;  // of the vault's file
    std::string etag;    // of the stored object
    bool operator==(const SyncedNote&) const = default;
};

struct SyncState {
    std::string remote;  // endpoint, bucket and prefix the entries are about
    std::optional<std::int64_t> last_sync_unix;
    std::map<std::string, SyncedNote> notes;  // by vault path
    bool operator==(const SyncState&) const = default;
};

// The S3 keys from <notes>/s3_keys.sealed, or from the plain s3_keys.json
// an older daemon wrote, which is then sealed and removed; none when neither
// is there. `box` is opened only when there is something to open.
Result<StoredKeys> read_keys(const std::filesystem::path& notes_dir, const std::function<Result<SecretBox*>()>& box);
// Sealed; no keys: no file.
Status write_keys(const std::filesystem::path& notes_dir, const StoredKeys& keys,
                  const std::function<Result<SecretBox*>()>& box);

// A record file, or `fallback` when there is none yet.
template <class T>
Result<T> read_record(const std::filesystem::path& path, T fallback);
// Written whole, 0600.
template <class T>
Status write_record(const std::filesystem::path& path, const T& value);

}  // namespace vesk::daemon::notes

VESK_WIRE_DECLARE(vesk::daemon::notes::StoredSettings);
VESK_WIRE_DECLARE(vesk::daemon::notes::StoredKeys);
VESK_WIRE_DECLARE(vesk::daemon::notes::SyncedNote);
VESK_WIRE_DECLARE(vesk::daemon::notes::SyncState);
