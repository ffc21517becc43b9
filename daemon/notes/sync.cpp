// The vault's sync with S3 storage: a three-way comparison of each note
// between the vault, the storage and what both held after the last sync.
// A note changed on one side only goes to the other; changed on both, the
// vault's version keeps the name and the storage's is kept beside it as a
// conflict copy. Nothing is overwritten that the last sync did not see.

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include <fmt/format.h>

#include "daemon/notes/listing.hpp"
#include "daemon/notes/notes_service.hpp"
#include "daemon/projects/file_ops.hpp"
#include "daemon/notes/records.hpp"
#include "daemon/projects/paths.hpp"
#include "util/files.hpp"
#include "wire/codec.hpp"

namespace vesk::daemon::notes {

namespace fs = std::filesystem;

namespace {

std::string md5_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

std::int64_t now_unix() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string conflict_name(const std::string& path, const std::set<std::string>& taken) {
    auto slash = path.rfind('/');
    auto dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    auto name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    auto stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    auto ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    auto stamp = fmt::format("{:04}-{:02}-{:02} {:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                             tm.tm_min, tm.tm_sec);
    for (int n = 1;; ++n) {
        auto candidate = n == 1 ? fmt::format("{}{} (conflict {}){}", dir, stem, stamp, ext)
                                : fmt::format("{}{} (conflict {} {}){}", dir, stem, stamp, n, ext);
        if (!taken.contains(candidate)) return candidate;
    }
}

// However much there is to carry, a sync ends by then; the next goes on.
constexpr auto sync_deadline = std::chrono::minutes(30);

// What a sync reads of one note: as much as a note written in one request holds.
constexpr std::size_t max_synced_file_bytes = files::max_upload_bytes;

struct LocalNote {
    std::string sha256;
    std::string data;
};

}  // namespace

Result<S3Target> NotesService::target(const Stored& stored, std::string& prefix) {
    const auto& s = stored.settings;
    if (s.bucket.empty()) return fail("no S3 bucket is set in the notes settings");
    S3Target t{.endpoint = s.endpoint, .bucket = s.bucket, .region = s.region};
    // "bucket/some/prefix" keeps the notes under a prefix of the bucket.
    if (auto slash = t.bucket.find('/'); slash != std::string::npos) {
        prefix = t.bucket.substr(slash + 1);
        t.bucket.resize(slash);
        while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
        if (!prefix.empty()) prefix += '/';
    }
    if (t.bucket.empty()) return fail("no S3 bucket is set in the notes settings");
    auto from_env = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto access = stored.keys.access_key ? stored.keys.access_key : from_env("AWS_ACCESS_KEY_ID");
    auto secret = stored.keys.secret_key ? stored.keys.secret_key : from_env("AWS_SECRET_ACCESS_KEY");
    if (!access) return fail("no S3 access key is set in the notes settings or in AWS_ACCESS_KEY_ID");
    if (!secret) return fail("no S3 secret key is set in the notes settings or in AWS_SECRET_ACCESS_KEY");
    t.access_key = *access;
    t.secret_key = *secret;
    return t;
}

Status NotesService::test_storage() {
    std::string prefix;
    Result<S3Target> t = [&]() -> Result<S3Target> {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto stored, load());
        return target(stored, prefix);
    }();
    if (!t) return fail(t.error());
    auto store = options_.open_store(*t);
    return store->check();
}

SyncOutcome NotesService::sync(wire::NotesSyncDirection direction, std::stop_token stop) {
    SyncOutcome out;
    // One at a time, and none waits for another: a sync takes minutes.
    std::unique_lock whole(sync_mutex_, std::try_to_lock);
    if (!whole) return out.error = std::string(sync_running_text), out;
    bool may_pull = direction != wire::NotesSyncDirection::Push;
    bool may_push = direction != wire::NotesSyncDirection::Pull;
    auto state_path = notes_dir_ / "sync_state.json";

    std::string prefix;
    fs::path root;
    SyncState state;
    S3Target t;
    {
        std::lock_guard lock(mutex_);
        auto stored = load();
        if (!stored) return out.error = stored.error().message(), out;
        auto loaded = read_record(state_path, SyncState{});
        if (loaded) state = std::move(*loaded);
        out.last_sync_unix = state.last_sync_unix;
        if (!stored->settings.enabled) return out.error = "S3 sync is not enabled in the notes settings", out;
        auto tt = target(*stored, prefix);
        if (!tt) return out.error = tt.error().message(), out;
        t = *tt;
        auto dir = resolve_dir(*stored);
        if (!dir) return out.error = dir.error().message(), out;
        root = *dir;
    }
    auto remote_id = fmt::format("{}|{}|{}", t.endpoint, t.bucket, prefix);
    // Entries about another storage say nothing about this one.
    if (state.remote != remote_id) state = SyncState{.remote = remote_id};
    auto save_state = [&] {
        std::lock_guard lock(mutex_);
        (void)write_record(state_path, state);
    };

    auto store = options_.open_store(t);
    store->bound(std::chrono::steady_clock::now() + sync_deadline, std::move(stop));

    // The vault's notes. An entry that is there but cannot be read is not
    // absent: taking it for deleted would delete the stored object, and
    // taking it for new ground would pull over it. It is left alone.
    std::map<std::string, LocalNote> local;
    std::set<std::string> left_alone;
    {
        auto entries = tree();
        if (!entries) return out.error = entries.error().message(), out;
        // What is not listed would be taken for deleted.
        if (entries->cut_off) return out.error = *entries->cut_off + ", more than a sync takes in; nothing was synced", out;
        for (const auto& e : entries->entries) {
            if (e.kind == wire::FsEntryKind::Dir) continue;
            // A link, or a name no key would bring back: not a note the sync carries.
            if (e.kind != wire::FsEntryKind::File || !usable_path(e.path)) {
                left_alone.insert(e.path);
                continue;
            }
            auto unread = [&](std::string why) {
                left_alone.insert(e.path);
                out.unread.emplace_back(e.path, std::move(why));
            };
            if (e.size > max_synced_file_bytes) {
                unread(fmt::format("larger than the {} bytes a sync carries", max_synced_file_bytes));
                continue;
            }
            auto file = confine_place(root, e.path);
            if (!file) {
                unread(file.error().message());
                continue;
            }
            auto data = files::read_whole(*file, max_synced_file_bytes);
            if (!data) {
                unread(data.error().message());
                continue;
            }
            auto sha = files::sha256_hex(*data);
            local.emplace(e.path, LocalNote{std::move(sha), std::move(*data)});
        }
    }
    // The storage's.
    std::map<std::string, S3Object> remote;
    {
        auto objects = store->list(prefix, ListingLimits{});
        if (!objects) return out.error = objects.error().message(), out;
        // A key that names no plain file of the vault is said and passed over.
        for (auto& o : *objects) {
            auto mapped = vault_path_of(o.key, prefix);
            if (mapped.skipped) out.skipped.push_back(std::move(*mapped.skipped));
            if (!mapped.path) continue;
            // Larger than a note may be: neither pulled nor taken for deleted here.
            if (o.size > max_synced_file_bytes) {
                out.skipped.push_back(fmt::format("the key {} is larger than the {} bytes a sync carries", o.key,
                                                  max_synced_file_bytes));
                left_alone.insert(*mapped.path);
                continue;
            }
            remote.emplace(std::move(*mapped.path), std::move(o));
        }
    }

    std::set<std::string> taken = left_alone;
    for (const auto& [p, _] : local) taken.insert(p);
    for (const auto& [p, _] : remote) taken.insert(p);
    std::set<std::string> paths = taken;
    for (const auto& [p, _] : state.notes) paths.insert(p);
    for (const auto& p : left_alone) paths.erase(p);

    // Where a note of the vault goes, its folder made.
    auto place_local = [&](const std::string& path) -> Result<Place> {
        VESK_TRY(auto target, confine(root, path));
        {
            std::lock_guard lock(mutex_);
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
        }
        return confine_place(root, path);
    };
    // Writes into the vault only over the version this sync read.
    auto commit_local = [&](const std::string& path, const Place& file, files::PendingWrite& pending,
                            const std::string& expected) -> Status {
        std::lock_guard lock(mutex_);
        files::WriteLock written(file);
        if (files::current_digest(file) != expected) {
            return fail(fmt::format("{} changed during the sync; it is left for the next one", path));
        }
        return pending.commit();
    };
    // An object is received into a temporary file beside its note, never
    // whole in memory; refused, it leaves nothing behind.
    auto receive = [&](const std::string& key, const Place& file) -> Result<files::PendingWrite> {
        VESK_TRY(auto pending, files::PendingWrite::begin(file));
        VESK_TRY_STATUS(store->get(key, max_synced_file_bytes, [&](std::string_view data) { return pending.write(data); }));
        return pending;
    };
    auto remove_local = [&](const std::string& path, const std::string& expected) -> Status {
        VESK_TRY(auto file, confine_place(root, path, LastLink::keep));
        std::lock_guard lock(mutex_);
        files::WriteLock written(file);
        if (files::current_digest(file) != expected) {
            return fail(fmt::format("{} changed during the sync; it is left for the next one", path));
        }
        return files::remove(file);
    };
    // Stored over the object as listed: one another device wrote meanwhile
    // stays, and the next sync sees both versions.
    auto push = [&](const std::string& path, const LocalNote& note) -> Status {
        auto r = remote.find(path);
        auto listed = r == remote.end() ? std::nullopt : std::optional<std::string>(r->second.etag);
        VESK_TRY(auto etag, store->put(prefix + path, note.data, listed));
        state.notes[path] = SyncedNote{note.sha256, etag};
        ++out.pushed;
        return {};
    };
    auto pull = [&](const std::string& path, const S3Object& object, const std::string& expected) -> Status {
        VESK_TRY(auto file, place_local(path));
        VESK_TRY(auto pending, receive(object.key, file));
        VESK_TRY_STATUS(commit_local(path, file, pending, expected));
        state.notes[path] = SyncedNote{pending.sha256(), object.etag};
        ++out.pulled;
        return {};
    };

    auto step = [&](const std::string& path) -> Status {
        auto l = local.find(path);
        auto r = remote.find(path);
        auto s = state.notes.find(path);
        bool in_l = l != local.end(), in_r = r != remote.end(), in_s = s != state.notes.end();
        bool local_changed = in_s ? (!in_l || l->second.sha256 != s->second.sha256) : in_l;
        bool remote_changed = in_s ? (!in_r || r->second.etag != s->second.etag) : in_r;
        if (!local_changed && !remote_changed) return {};
        if (local_changed && !remote_changed) {
            if (!may_push) return {};
            if (in_l) return push(path, l->second);
            // Only the object as listed: one another device wrote since
            // is pulled back by the next sync.
            VESK_TRY_STATUS(store->remove(prefix + path, r->second.etag));
            state.notes.erase(path);
            ++out.pushed;
            return {};
        }
        if (!local_changed) {
            if (!may_pull) return {};
            if (in_r) return pull(path, r->second, in_l ? l->second.sha256 : std::string());
            VESK_TRY_STATUS(remove_local(path, l->second.sha256));
            state.notes.erase(path);
            ++out.pulled;
            return {};
        }
        // Changed on both sides.
        if (!in_l && !in_r) {
            state.notes.erase(path);
            return {};
        }
        if (!in_l) return may_pull ? pull(path, r->second, std::string()) : Status{};  // deleted here, edited there
        if (!in_r) return may_push ? push(path, l->second) : Status{};                // edited here, deleted there
        // Both present: the same bytes need no copy.
        if (!in_s && md5_hex(l->second.data) == r->second.etag) {
            state.notes[path] = SyncedNote{l->second.sha256, r->second.etag};
            return {};
        }
        auto copy = conflict_name(path, taken);
        VESK_TRY(auto copy_file, place_local(copy));
        VESK_TRY(auto pending, receive(r->second.key, copy_file));
        auto their_sha = pending.sha256();
        if (their_sha == l->second.sha256) {
            state.notes[path] = SyncedNote{l->second.sha256, r->second.etag};
            return {};
        }
        taken.insert(copy);
        VESK_TRY_STATUS(commit_local(copy, copy_file, pending, std::string()));
        ++out.pulled;
        out.conflicts.emplace_back(path, copy);
        // The storage's version is now the base: the vault's own counts as
        // a change still to push.
        state.notes[path] = SyncedNote{their_sha, r->second.etag};
        if (may_push) {
            VESK_TRY_STATUS(push(path, l->second));
            VESK_TRY(auto theirs, files::read_whole(copy_file, max_synced_file_bytes));
            VESK_TRY_STATUS(push(copy, LocalNote{their_sha, std::move(theirs)}));
        }
        return {};
    };

    for (const auto& path : paths) {
        if (auto ok = step(path); !ok) {
            out.error = ok.error().message();
            save_state();
            return out;
        }
    }
    state.last_sync_unix = now_unix();
    out.last_sync_unix = state.last_sync_unix;
    save_state();
    return out;
}

}  // namespace vesk::daemon::notes
