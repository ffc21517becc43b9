#include "daemon/notes/records.hpp"

#include <fmt/format.h>

#include "util/files.hpp"
#include "wire/engine.hpp"

using namespace vesk::wire;
using vesk::daemon::notes::StoredKeys;
using vesk::daemon::notes::StoredSettings;
using vesk::daemon::notes::SyncedNote;
using vesk::daemon::notes::SyncState;

VESK_WIRE_DESCRIBE(StoredSettings, "StoredSettings",
                   field<&StoredSettings::enabled>("enabled"),
                   field<&StoredSettings::local_dir>("local_dir"),
                   field<&StoredSettings::user>("user"),
                   field<&StoredSettings::bucket>("bucket"),
                   field<&StoredSettings::endpoint>("endpoint"),
                   field<&StoredSettings::region>("region"),
                   field<&StoredSettings::sync_interval_secs>("sync_interval_secs"));

VESK_WIRE_DESCRIBE(StoredKeys, "StoredKeys",
                   field<&StoredKeys::access_key>("access_key", optional_defaulted),
                   field<&StoredKeys::secret_key>("secret_key", optional_defaulted));

VESK_WIRE_DESCRIBE(SyncedNote, "SyncedNote",
                   field<&SyncedNote::sha256>("sha256"),
                   field<&SyncedNote::etag>("etag"));

VESK_WIRE_DESCRIBE(SyncState, "SyncState",
                   field<&SyncState::remote>("remote"),
                   field<&SyncState::last_sync_unix>("last_sync_unix", optional_defaulted),
                   field<&SyncState::notes>("notes"));

VESK_WIRE_DEFINE(vesk::daemon::notes::StoredSettings);
VESK_WIRE_DEFINE(vesk::daemon::notes::StoredKeys);
VESK_WIRE_DEFINE(vesk::daemon::notes::SyncedNote);
VESK_WIRE_DEFINE(vesk::daemon::notes::SyncState);

namespace vesk::daemon::notes {

template <class T>
Result<T> read_record(const std::filesystem::path& path, T fallback) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return fallback;
    VESK_TRY(auto text, read_whole_file(path));
    auto value = wire::read_json<T>(text);
    if (!value) return fail(fmt::format("cannot read {}: {}", path.string(), value.error().message()));
    return std::move(*value);
}

template <class T>
Status write_record(const std::filesystem::path& path, const T& value) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return write_file_atomically(path, wire::to_json(value), 0600);
}

namespace {

std::filesystem::path sealed_keys(const std::filesystem::path& notes_dir) { return notes_dir / "s3_keys.sealed"; }
std::filesystem::path plain_keys(const std::filesystem::path& notes_dir) { return notes_dir / "s3_keys.json"; }

}  // namespace

Result<StoredKeys> read_keys(const std::filesystem::path& notes_dir, const std::function<Result<SecretBox*>()>& box) {
    std::error_code ec;
    if (std::filesystem::exists(sealed_keys(notes_dir), ec)) {
        VESK_TRY(auto* b, box());
        VESK_TRY(auto text, read_whole_file(sealed_keys(notes_dir)));
        auto plain = b->unseal(text);
        if (!plain) return fail("the stored S3 keys do not open with this node's secrets key");
        auto keys = wire::read_json<StoredKeys>(*plain);
        if (!keys) return fail(fmt::format("the stored S3 keys are damaged: {}", keys.error().message()));
        return std::move(*keys);
    }
    if (!std::filesystem::exists(plain_keys(notes_dir), ec)) return StoredKeys{};
    VESK_TRY(auto keys, read_record(plain_keys(notes_dir), StoredKeys{}));
    VESK_TRY_STATUS(write_keys(notes_dir, keys, box));
    return keys;
}

Status write_keys(const std::filesystem::path& notes_dir, const StoredKeys& keys,
                  const std::function<Result<SecretBox*>()>& box) {
    std::error_code ec;
    if (keys == StoredKeys{}) {
        std::filesystem::remove(sealed_keys(notes_dir), ec);
    } else {
        VESK_TRY(auto* b, box());
        std::filesystem::create_directories(notes_dir, ec);
        VESK_TRY_STATUS(write_file_atomically(sealed_keys(notes_dir), b->seal(wire::to_json(keys)), 0600));
    }
    // What an older daemon left in the clear goes once the sealed one stands.
    std::filesystem::remove(plain_keys(notes_dir), ec);
    return {};
}

template Result<StoredSettings> read_record(const std::filesystem::path&, StoredSettings);
template Result<StoredKeys> read_record(const std::filesystem::path&, StoredKeys);
template Result<SyncState> read_record(const std::filesystem::path&, SyncState);
template Status write_record(const std::filesystem::path&, const StoredSettings&);
template Status write_record(const std::filesystem::path&, const StoredKeys&);
template Status write_record(const std::filesystem::path&, const SyncState&);

}  // namespace vesk::daemon::notes
