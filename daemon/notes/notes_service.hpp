#pragma once
// The daemon's notes vault: a folder of plain Markdown files and
// attachments, the user's to open with any editor, and its settings with
// the S3 storage it syncs with.
//
// Settings live in <data>/notes/settings.json; the S3 keys apart from them
// in <data>/notes/s3_keys.sealed (0600, sealed with the daemon's secrets
// key, as the SSH secrets are), never sent back. The sync's memory
// of what both sides held after the last sync is <data>/notes/sync_state.json.
// Every path a client names is confined to the vault (daemon/projects/paths.hpp).

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon/notes/records.hpp"
#include "daemon/notes/s3_store.hpp"
#include "daemon/projects/paths.hpp"
#include "util/error.hpp"
#include "wire/enums.hpp"
#include "wire/records/fs_entry.hpp"
#include "wire/records/note_search_hit.hpp"
#include "wire/records/notes_settings.hpp"

namespace vesk::daemon::notes {

// What set_notes_settings carries; a key of none keeps the stored one, an
// empty one removes it.
struct SettingsChange {
    bool enabled = false;
    std::string local_dir;
    std::string user;
    std::string bucket;  // "bucket" or "bucket/prefix"
    std::string endpoint;
    std::string region;
    std::optional<std::string> access_key;
    std::optional<std::string> secret_key;
    std::uint64_t sync_interval_secs = 0;
};

struct SyncOutcome {
    std::uint32_t pulled = 0;
    std::uint32_t pushed = 0;
    std::optional<std::int64_t> last_sync_unix;
    // Notes changed on both sides: the vault's version kept under the name,
    // the storage's beside it under this name.
    std::vector<std::pair<std::string, std::string>> conflicts;
    // Notes of the vault the sync could not read, and why: left as they are
    // on both sides, neither pushed, pulled over nor deleted.
    std::vector<std::pair<std::string, std::string>> unread;
    // Stored keys passed over, each with why (outside the prefix, no plain name).
    std::vector<std::string> skipped;
    std::optional<std::string> error;  // the sync stopped here; what was done before stays done
};

inline constexpr std::string_view sync_running_text = "a sync is already running";

struct NoteText {
    std::string content;
    std::string sha256;
};

struct NoteFile {
    std::string data;
    std::string mime;
    std::string sha256;
};

// How a write based on `base_sha256` came out.
struct WriteOutcome {
    bool written = false;
    std::string sha256;  // the new digest, or the current one on a conflict
};

struct ServiceOptions {
    std::filesystem::path data_dir;  // the daemon's data folder
    std::filesystem::path secrets_key;  // seals the S3 keys; empty: <data>/secrets.key
    // Opens the storage the settings name (tests hand in another).
    std::function<std::unique_ptr<S3Store>(const S3Target&)> open_store;
};

class NotesService {
public:
    explicit NotesService(ServiceOptions options);
    ~NotesService();  // stops the periodic sync

    // While sync is enabled, syncs both ways every interval the settings
    // name (a changed setting takes effect at once); `pulled` hears of each
    // sync that brought changes into the vault. Called once.
    void start_periodic_sync(std::function<void(const SyncOutcome&)> pulled);

    // Settings.
    Result<wire::NotesSettings> settings();
    Result<wire::NotesSettings> change_settings(const SettingsChange& change);

    // The vault folder in effect (made when missing).
    Result<std::filesystem::path> vault_dir();
    std::optional<std::int64_t> last_sync_unix();

    // Every file and folder of the vault, folders before their contents,
    // names starting with "." left out.
    Result<std::vector<wire::FsEntry>> list();
    Result<NoteText> read_text(const std::string& path);
    Result<NoteFile> read_binary(const std::string& path);
    Result<WriteOutcome> write(const std::string& path, const std::string& content,
                               const std::optional<std::string>& base_sha256);
    Status create_note(const std::string& path);
    Status upload(const std::string& path, const std::string& data);
    Status remove(const std::string& path);
    Status rename(const std::string& from, const std::string& to);
    Status copy(const std::string& from, const std::string& to);
    Status create_folder(const std::string& path);
    Result<std::vector<wire::NoteSearchHit>> search(const std::string& query);

    // S3.
    Status test_storage();
    // One sync, here and now; refused ("a sync is already running") while
    // another runs. `stop` breaks it off.
    SyncOutcome sync(wire::NotesSyncDirection direction, std::stop_token stop = {});
    // The same on a thread of the service's own, off the request workers;
    // `done` hears how it came out (after the periodic sync's `pulled`, when
    // it brought changes in). Refused while a sync started so runs.
    Status start_sync(wire::NotesSyncDirection direction, std::function<void(const SyncOutcome&)> done);

private:
    struct Stored {
        bool configured = false;  // settings were saved once
        StoredSettings settings;
        StoredKeys keys;
    };
    // The vault's entries as list() gives them, and what cut the listing
    // short when it does not hold them all.
    struct Tree {
        std::vector<wire::FsEntry> entries;
        std::optional<std::string> cut_off;
    };
    Result<Tree> tree();
    Result<Stored> load();
    Status save(const Stored& stored);
    // The secrets key, opened on first use; under `mutex_`.
    Result<SecretBox*> box();
    Result<std::filesystem::path> resolve_dir(const Stored& stored);
    Result<std::filesystem::path> resolve(const std::string& path, bool keep_last_link = false);
    // The opened entry `path` names in the vault.
    Result<Place> place(const std::string& path);
    Result<S3Target> target(const Stored& stored, std::string& prefix);
    void periodic_loop(const std::stop_token& stop, const std::function<void(const SyncOutcome&)>& pulled);

    ServiceOptions options_;
    std::filesystem::path notes_dir_;  // <data>/notes
    // Settings, the vault's writes and the sync state are changed under it;
    // a sync holds `sync_mutex_` for its whole run and this one per step.
    std::mutex mutex_;
    std::mutex sync_mutex_;
    std::optional<SecretBox> box_;

    // The periodic sync: woken early by a change of the settings.
    std::mutex wake_mutex_;
    std::condition_variable_any wake_;
    bool settings_changed_ = false;
    std::function<void(const SyncOutcome&)> pulled_;  // set once, before the threads
    std::jthread periodic_;

    // The sync a request started.
    std::mutex runner_mutex_;
    bool runner_busy_ = false;
    std::jthread runner_;
};

}  // namespace vesk::daemon::notes
