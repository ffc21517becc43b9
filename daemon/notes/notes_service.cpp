#include "daemon/notes/notes_service.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "daemon/projects/file_ops.hpp"
#include "daemon/notes/records.hpp"
#include "daemon/projects/paths.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"
#include "wire/codec.hpp"

namespace vesk::daemon::notes {

namespace fs = std::filesystem;

namespace {

const auto& logger() {
    static auto l = log::get("veskd::notes");
    return l;
}


constexpr std::size_t max_listed_entries = 50000;
constexpr std::size_t max_search_hits = 500;
constexpr std::size_t search_context_lines = 2;
constexpr std::size_t max_searched_file_bytes = 4 * 1024 * 1024;

std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

Result<fs::path> home_of(const std::string& user) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    int rc = user.empty() ? ::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found)
                          : ::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found);
    if (rc != 0 || !found) {
        if (user.empty()) {
            if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
            return fail("the daemon's user has no home folder");
        }
        return fail(fmt::format("there is no user named {} on this node", user));
    }
    if (!pw.pw_dir || !*pw.pw_dir) return fail(fmt::format("the user {} has no home folder", user));
    // The daemon's own home as its environment says (tests and services move it).
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    }
    return fs::path(pw.pw_dir);
}

Status make_parents(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    return {};
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Code points before byte `offset` of a UTF-8 line, plus one.
std::uint32_t column_of(std::string_view line, std::size_t offset) {
    std::uint32_t n = 1;
    for (std::size_t i = 0; i < offset && i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == text.size()) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

NotesService::NotesService(ServiceOptions options) : options_(std::move(options)), notes_dir_(options_.data_dir / "notes") {
    if (!options_.open_store) options_.open_store = [](const S3Target& t) { return open_s3_store(t); };
}

Result<NotesService::Stored> NotesService::load() {
    Stored out;
    std::error_code ec;
    out.configured = fs::exists(notes_dir_ / "settings.json", ec);
    VESK_TRY(out.settings, read_record(notes_dir_ / "settings.json", StoredSettings{}));
    VESK_TRY(out.keys, read_keys(notes_dir_, [this] { return box(); }));
    return out;
}

Status NotesService::save(const Stored& stored) {
    VESK_TRY_STATUS(write_keys(notes_dir_, stored.keys, [this] { return box(); }));
    return write_record(notes_dir_ / "settings.json", stored.settings);
}

Result<SecretBox*> NotesService::box() {
    if (!box_) {
        auto key_file = options_.secrets_key.empty() ? options_.data_dir / "secrets.key" : options_.secrets_key;
        VESK_TRY(auto opened, SecretBox::open(key_file, "the secrets key"));
        box_.emplace(std::move(opened));
    }
    return &*box_;
}

Result<fs::path> NotesService::resolve_dir(const Stored& stored) {
    const auto& s = stored.settings;
    fs::path dir;
    if (s.local_dir.empty()) {
        if (s.user.empty()) {
            dir = notes_dir_ / "vault";
        } else {
            VESK_TRY(auto home, home_of(s.user));
            dir = home / "notes";
        }
    } else if (s.local_dir.front() == '/') {
        dir = s.local_dir;
    } else {
        VESK_TRY(auto home, home_of(s.user));
        std::string_view rest = s.local_dir;
        if (rest == "~") rest = "";
        else if (rest.starts_with("~/")) rest.remove_prefix(2);
        else if (rest.starts_with("~")) return fail(fmt::format("cannot use {}: only ~ and ~/ name a home folder", s.local_dir));
        dir = home / fs::path(rest);
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("cannot create the notes folder {}: {}", dir.string(), ec.message()));
    auto real = fs::canonical(dir, ec);
    if (ec) return fail(fmt::format("cannot open the notes folder {}: {}", dir.string(), ec.message()));
    if (!fs::is_directory(real, ec)) return fail(fmt::format("the notes folder {} is not a folder", dir.string()));
    return real;
}

Result<fs::path> NotesService::vault_dir() {
    std::lock_guard lock(mutex_);
    VESK_TRY(auto stored, load());
    return resolve_dir(stored);
}

Result<fs::path> NotesService::resolve(const std::string& path, bool keep_last_link) {
    VESK_TRY(auto root, vault_dir());
    return confine(root, path, keep_last_link ? LastLink::keep : LastLink::follow);
}

Result<Place> NotesService::place(const std::string& path) {
    VESK_TRY(auto root, vault_dir());
    return confine_place(root, path);
}

std::optional<std::int64_t> NotesService::last_sync_unix() {
    std::lock_guard lock(mutex_);
    auto state = read_record(notes_dir_ / "sync_state.json", SyncState{});
    return state ? state->last_sync_unix : std::nullopt;
}

Result<wire::NotesSettings> NotesService::settings() {
    std::lock_guard lock(mutex_);
    VESK_TRY(auto stored, load());
    VESK_TRY(auto dir, resolve_dir(stored));
    const auto& s = stored.settings;
    auto some = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional<std::string>(text); };
    return wire::NotesSettings{
        .configured = stored.configured,
        .enabled = s.enabled,
        .local_dir = s.local_dir,
        .user = some(s.user),
        .resolved_dir = dir.string(),
        .bucket = some(s.bucket),
        .endpoint = some(s.endpoint),
        .region = some(s.region),
        .access_key_set = stored.keys.access_key.has_value(),
        .secret_key_set = stored.keys.secret_key.has_value(),
        .sync_interval_secs = s.sync_interval_secs,
        .sync_enabled = s.enabled && !s.bucket.empty(),
    };
}

Result<wire::NotesSettings> NotesService::change_settings(const SettingsChange& change) {
    {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto stored, load());
        Stored next = stored;
        next.settings = StoredSettings{.enabled = change.enabled,
                                       .local_dir = trimmed(change.local_dir),
                                       .user = trimmed(change.user),
                                       .bucket = trimmed(change.bucket),
                                       .endpoint = trimmed(change.endpoint),
                                       .region = trimmed(change.region),
                                       .sync_interval_secs = change.sync_interval_secs};
        const auto& e = next.settings.endpoint;
        if (!e.empty() && !e.starts_with("http://") && !e.starts_with("https://")) {
            return fail(fmt::format("the S3 endpoint {} must begin with http:// or https://", e));
        }
        auto key = [](std::optional<std::string>& stored_key, const std::optional<std::string>& given) {
            if (!given) return;  // kept
            if (given->empty()) stored_key.reset();
            else stored_key = *given;
        };
        key(next.keys.access_key, change.access_key);
        key(next.keys.secret_key, change.secret_key);
        // A folder that cannot be made or a user that does not exist is
        // refused before anything is stored.
        if (!next.settings.user.empty()) VESK_TRY_STATUS(home_of(next.settings.user));
        VESK_TRY_STATUS(resolve_dir(next));
        VESK_TRY_STATUS(save(next));
    }
    {
        std::lock_guard lock(wake_mutex_);
        settings_changed_ = true;
    }
    wake_.notify_all();
    return settings();
}

NotesService::~NotesService() {
    periodic_.request_stop();
    runner_.request_stop();
    wake_.notify_all();
}

void NotesService::start_periodic_sync(std::function<void(const SyncOutcome&)> pulled) {
    pulled_ = std::move(pulled);
    periodic_ = std::jthread([this](std::stop_token stop) {
        run_to_end([&] { periodic_loop(stop, pulled_); },
                   [](std::string_view what) { logger()->error("notes: the periodic sync failed: {}", what); });
    });
}

Status NotesService::start_sync(wire::NotesSyncDirection direction, std::function<void(const SyncOutcome&)> done) {
    std::lock_guard lock(runner_mutex_);
    if (runner_busy_) return fail(std::string(sync_running_text));
    // The last one has told its outcome; joining it takes no time.
    if (runner_.joinable()) runner_.join();
    auto started = start_thread<std::jthread>([this, direction, done = std::move(done)](std::stop_token stop) {
        SyncOutcome outcome;
        if (auto what = caught([&] { outcome = sync(direction, stop); })) {
            logger()->error("notes: a sync failed: {}", *what);
            outcome.error = fmt::format("the sync failed: {}", *what);
        }
        if (outcome.pulled > 0 && pulled_) pulled_(outcome);
        (void)caught([&] { done(outcome); });
        std::lock_guard lock(runner_mutex_);
        runner_busy_ = false;
    });
    if (!started) return fail(started.error());
    runner_busy_ = true;
    runner_ = std::move(*started);
    return {};
}

void NotesService::periodic_loop(const std::stop_token& stop, const std::function<void(const SyncOutcome&)>& pulled) {
    // Sync off: look again when the settings change.
    constexpr auto idle = std::chrono::hours(24);
    while (!stop.stop_requested()) {
        std::optional<std::chrono::seconds> every;
        {
            std::lock_guard lock(mutex_);
            if (auto stored = load(); stored && stored->settings.enabled && !stored->settings.bucket.empty()) {
                auto secs = stored->settings.sync_interval_secs;
                every = std::chrono::seconds(secs == 0 ? StoredSettings{}.sync_interval_secs : secs);
            }
        }
        std::unique_lock lock(wake_mutex_);
        bool changed = wake_.wait_for(lock, stop, every.value_or(idle), [&] { return settings_changed_; });
        settings_changed_ = false;
        lock.unlock();
        if (stop.stop_requested() || changed || !every) continue;
        // Stopping the daemon breaks off a sync waiting on a stalled server.
        auto outcome = sync(wire::NotesSyncDirection::Both, stop);
        if (outcome.error) logger()->warn("notes: the periodic sync: {}", *outcome.error);
        if (!outcome.skipped.empty()) {
            logger()->warn("notes: the periodic sync skipped {} keys of the storage, the first: {}",
                           outcome.skipped.size(), outcome.skipped.front());
        }
        if (outcome.pulled > 0 && pulled) pulled(outcome);
    }
}

Result<NotesService::Tree> NotesService::tree() {
    VESK_TRY(auto root, vault_dir());
    Tree out;
    std::function<Status(const fs::path&, const std::string&)> walk = [&](const fs::path& dir,
                                                                           const std::string& shown) -> Status {
        VESK_TRY(auto place, confine_place(root, shown));
        VESK_TRY(auto listing, files::list(place, shown));
        if (listing.truncated && !out.cut_off) {
            out.cut_off = fmt::format("the folder {} of the vault holds more than {} entries",
                                      shown.empty() ? std::string("/") : shown, files::max_listing_entries);
        }
        for (auto& e : listing.entries) {
            if (hidden(e.name)) continue;
            if (out.entries.size() >= max_listed_entries) {
                out.cut_off = fmt::format("the vault holds more than {} entries", max_listed_entries);
                return {};
            }
            bool descend = e.kind == wire::FsEntryKind::Dir;
            auto path = e.path;
            auto name = e.name;
            out.entries.push_back(std::move(e));
            if (descend) VESK_TRY_STATUS(walk(dir / name, path));
        }
        return {};
    };
    VESK_TRY_STATUS(walk(root, ""));
    return out;
}

Result<std::vector<wire::FsEntry>> NotesService::list() {
    VESK_TRY(auto whole, tree());
    return std::move(whole.entries);
}

Result<NoteText> NotesService::read_text(const std::string& path) {
    VESK_TRY(auto file, place(path));
    VESK_TRY(auto data, files::read_whole(file));
    if (!files::is_utf8(data)) return fail(fmt::format("{} is not valid UTF-8", path));
    auto digest = files::sha256_hex(data);
    return NoteText{std::move(data), std::move(digest)};
}

Result<NoteFile> NotesService::read_binary(const std::string& path) {
    VESK_TRY(auto file, place(path));
    VESK_TRY(auto data, files::read_whole(file));
    auto digest = files::sha256_hex(data);
    return NoteFile{std::move(data), files::mime_type(file.path), std::move(digest)};
}

Result<WriteOutcome> NotesService::write(const std::string& path, const std::string& content,
                                         const std::optional<std::string>& base_sha256) {
    if (content.size() > files::max_upload_bytes) {
        return fail(fmt::format("the note is larger than {} bytes", files::max_upload_bytes));
    }
    VESK_TRY(auto root, vault_dir());
    VESK_TRY(auto target, confine(root, path));
    std::lock_guard lock(mutex_);
    VESK_TRY_STATUS(make_parents(target));
    VESK_TRY(auto file, confine_place(root, path));
    VESK_TRY(auto saved, files::save(file, content, base_sha256));
    return WriteOutcome{.written = saved.written, .sha256 = std::move(saved.sha256)};
}

Status NotesService::create_note(const std::string& path) {
    VESK_TRY(auto root, vault_dir());
    VESK_TRY(auto target, confine(root, path));
    std::lock_guard lock(mutex_);
    VESK_TRY_STATUS(make_parents(target));
    VESK_TRY(auto file, confine_place(root, path));
    return files::create_file(file);
}

Status NotesService::upload(const std::string& path, const std::string& data) {
    if (data.size() > files::max_upload_bytes) {
        return fail(fmt::format("the file is larger than {} bytes", files::max_upload_bytes));
    }
    VESK_TRY(auto root, vault_dir());
    VESK_TRY(auto target, confine(root, path));
    std::lock_guard lock(mutex_);
    VESK_TRY_STATUS(make_parents(target));
    VESK_TRY(auto file, confine_place(root, path));
    return files::write_atomic(file, data);
}

Status NotesService::remove(const std::string& path) {
    VESK_TRY(auto root, vault_dir());
    VESK_TRY(auto entry, confine(root, path, LastLink::keep));
    if (entry == root) return fail("the vault's own folder cannot be deleted");
    std::lock_guard lock(mutex_);
    VESK_TRY(auto place, confine_place(root, path, LastLink::keep));
    return files::remove(place);
}

Status NotesService::rename(const std::string& from, const std::string& to) {
    VESK_TRY(auto root, vault_dir());
    VESK_TRY(auto source, confine(root, from, LastLink::keep));
    VESK_TRY(auto target, confine(root, to, LastLink::keep));
    if (source == root) return fail("the vault's own folder cannot be moved");
    std::lock_guard lock(mutex_);
    VESK_TRY_STATUS(make_parents(target));
    VESK_TRY(auto from_place, confine_place(root, from, LastLink::keep));
    VESK_TRY(auto to_place, confine_place(root, to, LastLink::keep));
    return files::move(from_place, to_place);
}

Status NotesService::copy(const std::string& from, const std::string& to) {
    VESK_TRY(auto root, vault_dir());
    VESK_TRY(auto source, confine(root, from, LastLink::keep));
    VESK_TRY(auto target, confine(root, to, LastLink::keep));
    if (source == root) return fail("the vault's own folder cannot be copied");
    std::lock_guard lock(mutex_);
    VESK_TRY_STATUS(make_parents(target));
    VESK_TRY(auto from_place, confine_place(root, from, LastLink::keep));
    VESK_TRY(auto to_place, confine_place(root, to, LastLink::keep));
    return files::copy(from_place, to_place);
}

Status NotesService::create_folder(const std::string& path) {
    VESK_TRY(auto root, vault_dir());
    VESK_TRY(auto target, confine(root, path));
    std::lock_guard lock(mutex_);
    VESK_TRY_STATUS(make_parents(target));
    VESK_TRY(auto dir, confine_place(root, path));
    return files::create_directory(dir);
}

Result<std::vector<wire::NoteSearchHit>> NotesService::search(const std::string& query) {
    if (trimmed(query).empty()) return fail("the search text is empty");
    VESK_TRY(auto entries, list());
    VESK_TRY(auto root, vault_dir());
    auto needle = lower_ascii(query);
    std::vector<wire::NoteSearchHit> hits;
    for (const auto& e : entries) {
        if (e.kind != wire::FsEntryKind::File || e.size > max_searched_file_bytes) continue;
        auto file = confine_place(root, e.path);
        if (!file) continue;
        auto data = files::read_whole(*file, max_searched_file_bytes);
        if (!data || !files::is_utf8(*data)) continue;
        auto lines = lines_of(*data);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto lower = lower_ascii(lines[i]);
            for (auto at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + needle.size())) {
                wire::NoteSearchHit hit{.path = e.path,
                                        .line = static_cast<std::uint32_t>(i + 1),
                                        .column = column_of(lines[i], at),
                                        .line_text = std::string(lines[i])};
                for (auto j = i >= search_context_lines ? i - search_context_lines : 0; j < i; ++j) {
                    hit.before.emplace_back(lines[j]);
                }
                for (auto j = i + 1; j < lines.size() && j <= i + search_context_lines; ++j) {
                    hit.after.emplace_back(lines[j]);
                }
                hits.push_back(std::move(hit));
                if (hits.size() >= max_search_hits) return hits;
            }
        }
    }
    return hits;
}

}  // namespace vesk::daemon::notes
