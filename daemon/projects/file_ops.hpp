#pragma once
// File operations shared by the project-file and node file-system requests:
// listings, whole and chunked reads within limits, writes that never leave
// a half-written file (temp file + rename in the same folder), and the tree
// actions. Each acts on a `Place` (daemon/projects/paths.hpp): the entry's folder is
// open, and the entry is opened by its name there without following a link.
// Only regular files are read, and opening one never waits (a named pipe is
// refused, not waited on).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/projects/paths.hpp"
#include "util/error.hpp"
#include "wire/records/fs_entry.hpp"

namespace vesk::daemon::files {

// Largest file sent whole; larger ones are read in chunks.
inline constexpr std::size_t max_whole_read_bytes = 32 * 1024 * 1024;
// Largest chunk one request gets, whatever length it asks for.
inline constexpr std::size_t max_chunk_bytes = 4 * 1024 * 1024;
// Largest upload or text write taken in one request.
inline constexpr std::size_t max_upload_bytes = 32 * 1024 * 1024;
// Largest text a whole read sends once escaped for the reply (control
// characters take six bytes each); past it the file is read as binary or
// in chunks.
inline constexpr std::size_t max_text_reply_bytes = 40 * 1024 * 1024;
// Entries in one listing; the rest is reported as cut off.
inline constexpr std::size_t max_listing_entries = 10000;

struct Listing {
    std::vector<wire::FsEntry> entries;  // directories first, then by name
    bool truncated = false;
};

// `shown` is the directory as the client names it; entry paths are
// `shown`/name ("name" alone when `shown` is empty).
Result<Listing> list(const Place& dir, const std::string& shown);

// The file to its end, whatever size it tells (the system's own files tell
// 0 or a page), within `max_bytes`.
Result<std::string> read_whole(const Place& file, std::size_t max_bytes = max_whole_read_bytes);

struct Chunk {
    std::string data;
    std::uint64_t offset = 0;
    std::uint64_t total_size = 0;
    bool eof = false;
};
// At most `length` (and `max_chunk_bytes`) bytes from `offset`; an offset
// past the end of the file is an error, one at the end gives an empty eof
// chunk. A file that holds less than it tells is read whole (within
// `max_whole_read_bytes`) and its chunk cut from that.
Result<Chunk> read_chunk(const Place& file, std::uint64_t offset, std::uint64_t length);

// One writer at a time per file, whichever request writes it: every write,
// upload, save (its digest check and its rename together) and copy or move
// onto a file holds this for the file's resolved path (`Place::path`).
// Several paths are taken together, so two holders never wait on each other.
class WriteLock {
public:
    explicit WriteLock(std::vector<std::filesystem::path> paths);
    explicit WriteLock(const Place& file) : WriteLock(std::vector{file.path}) {}
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    std::vector<std::filesystem::path> paths_;
};

// Replaces or creates the file with exactly `data`, holding its write lock.
// An existing file keeps its permissions and owner, and one the daemon may
// not write is refused (the rename would replace it all the same).
Status write_atomic(const Place& file, std::string_view data);

struct Saved {
    bool written = false;
    // The stored content's digest when written; else the file's digest as
    // it stands (empty when there is no file to read).
    std::string sha256;
};
// `write_atomic` over the version the client based its edit on: when
// `base_sha256` is given and the file's digest differs, nothing is written.
Result<Saved> save(const Place& file, std::string_view data, const std::optional<std::string>& base_sha256);

// A write like `write_atomic`'s, in pieces as they come: into a temporary file beside
// `file`, which takes its place at `commit` and is removed when the write is
// dropped uncommitted. `file` outlives the write.
class PendingWrite {
public:
    static Result<PendingWrite> begin(const Place& file);
    PendingWrite(PendingWrite&& other) noexcept;
    PendingWrite& operator=(PendingWrite&&) = delete;
    PendingWrite(const PendingWrite&) = delete;
    PendingWrite& operator=(const PendingWrite&) = delete;
    ~PendingWrite();

    Status write(std::string_view data);
    std::uint64_t size() const { return size_; }
    // The digest of everything written, as `sha256_hex` gives it.
    std::string sha256() const;
    // The caller holds the file's `WriteLock` (with whatever check must
    // come before the rename).
    Status commit();

private:
    // What the replaced file had, kept.
    struct Kept {
        unsigned mode = 0;
        unsigned uid = 0;
        unsigned gid = 0;
    };
    PendingWrite(const Place& file, std::string temp, Fd fd, std::optional<Kept> kept);
    void discard();
    void forget_temporary();

    const Place* file_;
    std::string temp_;
    Fd fd_;
    std::optional<Kept> kept_;
    std::uint64_t size_ = 0;
    std::unique_ptr<void, void (*)(void*)> digest_;
};

Status create_file(const Place& file);
Status create_directory(const Place& dir);
// Neither replaces an existing target; a folder is never copied into itself.
Status move(const Place& from, const Place& to);
Status copy(const Place& from, const Place& to);
// A directory goes with everything in it; links are removed, not followed.
Status remove(const Place& entry);

std::string sha256_hex(std::string_view data);
// The digest of the whole file as it stands, however large; empty when there
// is none to read (what a save based on an older version is compared with).
std::string current_digest(const Place& file);

// Whether `name` is one of our temporary files (".<name>.vesk-<8 hex>").
bool is_temporary_name(std::string_view name);

wire::Bytes as_bytes(const std::string& data);
std::string_view as_text(const wire::Bytes& bytes);
bool is_utf8(std::string_view data);
// Fails when `text` is too large to send as a text reply once escaped.
Status check_text_reply_size(std::string_view text, std::string_view shown);
std::string mime_type(const std::filesystem::path& path);

}  // namespace vesk::daemon::files
