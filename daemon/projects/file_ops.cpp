#include "daemon/projects/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "daemon/sessions/utf8.hpp"
#include "util/uuid.hpp"

namespace vesk::daemon::files {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> os_error(std::string_view what, const fs::path& path, int code = errno) {
    return fail(fmt::format("{} {}: {}", what, path.string(), std::strerror(code)));
}

// Opens a regular file for reading, without following a link at its end and
// without waiting: a named pipe or a device is refused, never opened for real.
Result<Fd> open_regular(const Place& file, struct stat& st) {
    Fd fd(::openat(file.dir.get(), file.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        if (errno == ELOOP) return fail(fmt::format("{} is a symbolic link", file.path.string()));
        return os_error("cannot open", file.path);
    }
    if (::fstat(fd.get(), &st) != 0) return os_error("cannot read", file.path);
    if (S_ISDIR(st.st_mode)) return fail(fmt::format("{} is a directory", file.path.string()));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", file.path.string()));
    return fd;
}

Result<Fd> open_directory(int dir, const std::string& name, const fs::path& shown) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return os_error("cannot open", shown);
    return fd;
}

// Up to `n` bytes from `offset`, fewer only where the file ends.
Result<std::size_t> read_at(int fd, char* into, std::size_t n, std::uint64_t offset, const fs::path& path) {
    std::size_t done = 0;
    while (done < n) {
        auto got = ::pread(fd, into + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return os_error("cannot read", path);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// What reads give until the file's end: a file's told size is not always
// what it holds (the system's own tell 0 under /proc, a page under /sys).
Result<std::string> read_to_end(int fd, std::size_t max_bytes, const fs::path& path, std::size_t told = 0) {
    std::string data;
    data.reserve(std::min(told, max_bytes));
    char buffer[64 * 1024];
    for (;;) {
        VESK_TRY(auto got, read_at(fd, buffer, sizeof buffer, data.size(), path));
        if (got == 0) return data;
        if (data.size() + got > max_bytes) {
            return fail(fmt::format("{} is more than the {} bytes read at once; read it in chunks", path.string(), max_bytes));
        }
        data.append(buffer, got);
    }
}

Status write_all(int fd, std::string_view data, const fs::path& path) {
    for (std::size_t done = 0; done < data.size();) {
        auto n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error("cannot write", path);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::int64_t modified_ms(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::string hex_of(const unsigned char* digest, unsigned int n) {
    std::string out;
    out.reserve(n * 2);
    for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// A SHA-256 digest taking its input piece by piece.
DigestContext sha256_context() {
    DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    return ctx;
}

// The digest of what `ctx` has taken so far, in hex; it may take more.
std::string hex_so_far(const EVP_MD_CTX* ctx) {
    DigestContext copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_MD_CTX_copy_ex(copy.get(), ctx);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(copy.get(), digest, &n);
    return hex_of(digest, n);
}

mode_t creation_mode() {
    mode_t m = ::umask(0);
    ::umask(m);
    return 0666 & ~m;
}

// The entries of an open folder, "." and ".." left out.
Result<std::vector<std::string>> names_in(int dir_fd, const fs::path& shown) {
    int copy = ::dup(dir_fd);
    if (copy < 0) return os_error("cannot list", shown);
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return os_error("cannot list", shown);
    }
    std::vector<std::string> out;
    while (auto* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") out.emplace_back(n);
    }
    ::closedir(d);
    return out;
}

// Removes `name` in `dir` and, for a folder, everything in it; descends by
// descriptors, never through a link.
Status remove_at(int dir, const std::string& name, const fs::path& shown) {
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error("cannot delete", shown);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0) return os_error("cannot delete", shown);
        return {};
    }
    VESK_TRY(auto sub, open_directory(dir, name, shown));
    VESK_TRY(auto names, names_in(sub.get(), shown));
    for (const auto& n : names) VESK_TRY_STATUS(remove_at(sub.get(), n, shown / n));
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return os_error("cannot delete", shown);
    return {};
}

// `from` and `to` name the two sides in messages: a failure says which of
// them could not be read or written.
Status copy_file_at(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name, mode_t mode,
                    const fs::path& from, const fs::path& to, bool& created) {
    Fd in(::openat(from_dir, from_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!in) return os_error("cannot copy", from);
    struct stat st{};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", from.string()));
    Fd out(::openat(to_dir, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777));
    if (!out) return os_error("cannot copy to", to);
    created = true;
    char buffer[64 * 1024];
    for (;;) {
        auto n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error("cannot read", from);
        if (n == 0) break;
        VESK_TRY_STATUS(write_all(out.get(), {buffer, static_cast<std::size_t>(n)}, to));
    }
    return {};
}

// Copies `from_name` (in `from_dir`) to the new name `to_name` (in `to_dir`):
// files, folders and links as links; pipes, sockets and devices are refused.
// The new name is only ever created, never replaced; `created` tells
// whether this copy made it (and so whether it may take it away again).
Status copy_at(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name, const fs::path& from,
               const fs::path& to, bool& created) {
    struct stat st{};
    if (::fstatat(from_dir, from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error("cannot copy", from);
    if (S_ISREG(st.st_mode)) return copy_file_at(from_dir, from_name, to_dir, to_name, st.st_mode, from, to, created);
    if (S_ISLNK(st.st_mode)) {
        std::string target(PATH_MAX, '\0');
        auto n = ::readlinkat(from_dir, from_name.c_str(), target.data(), target.size());
        if (n < 0) return os_error("cannot copy", from);
        target.resize(static_cast<std::size_t>(n));
        if (::symlinkat(target.c_str(), to_dir, to_name.c_str()) != 0) return os_error("cannot copy to", to);
        created = true;
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a regular file, folder or link", from.string()));
    VESK_TRY(auto source, open_directory(from_dir, from_name, from));
    if (::mkdirat(to_dir, to_name.c_str(), 0700) != 0) return os_error("cannot copy to", to);
    created = true;
    VESK_TRY(auto target, open_directory(to_dir, to_name, to));
    VESK_TRY(auto names, names_in(source.get(), from));
    for (const auto& n : names) {
        bool inner = false;
        VESK_TRY_STATUS(copy_at(source.get(), n, target.get(), n, from / n, to / n, inner));
    }
    ::fchmod(target.get(), st.st_mode & 07777);
    return {};
}

// The files being written now, by their writers: held until each is
// committed or dropped. Only files that are not (and that are older than
// this daemon) are taken for leftovers.
struct WriteRegistry {
    std::mutex mutex;
    std::condition_variable released;
    std::set<fs::path> locked;      // WriteLock's paths
    std::set<fs::path> temporary;   // our temporary files in progress
    std::set<std::pair<dev_t, ino_t>> swept;  // folders cleared of leftovers
};

WriteRegistry& registry() {
    static WriteRegistry r;
    return r;
}

// When this daemon started: a temporary file last written before it is no
// write of ours in progress.
const struct timespec started = [] {
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

bool before_start(const struct timespec& t) {
    return t.tv_sec < started.tv_sec || (t.tv_sec == started.tv_sec && t.tv_nsec < started.tv_nsec);
}

// A temporary file of ours that a write killed with its daemon left: our
// name pattern, a plain file of our own user, last written before this
// daemon started and not being written now.
bool is_leftover(int dir_fd, const std::string& name, const fs::path& dir_path) {
    if (!is_temporary_name(name)) return false;
    struct stat st{};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !before_start(st.st_mtim)) return false;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return !r.temporary.contains(dir_path / name);
}

// Removes the leftovers among `names` of the open folder `dir_fd`.
void remove_leftovers(int dir_fd, const std::vector<std::string>& names, const fs::path& dir_path) {
    for (const auto& name : names) {
        if (is_leftover(dir_fd, name, dir_path)) (void)::unlinkat(dir_fd, name.c_str(), 0);
    }
}

// A folder's leftovers go the first time this daemon writes in it (no
// new ones can be older than its start).
void sweep_once(const Place& file) {
    Fd dir(::openat(file.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st{};
    if (!dir || ::fstat(dir.get(), &st) != 0) return;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (!r.swept.insert({st.st_dev, st.st_ino}).second) return;
    }
    auto names = names_in(dir.get(), file.path.parent_path());
    if (names) remove_leftovers(dir.get(), *names, file.path.parent_path());
}

// A name given with a trailing "/" that is not there: the system refuses to
// make a file of it.
std::unexpected<Error> not_a_file(const Place& file) {
    return fail(fmt::format("cannot write {}/: {}", file.path.string(), std::strerror(EISDIR)));
}

// A file or link cannot go to a name given as a folder's.
Status check_folder_target(const Place& from, const Place& to) {
    if (!to.folder_only) return {};
    struct stat st{};
    if (::fstatat(from.dir.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(fmt::format("cannot write {}/: {}", to.path.string(), std::strerror(ENOTDIR)));
}

bool exists_at(const Place& p) {
    struct stat st{};
    return ::fstatat(p.dir.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Result<Listing> list(const Place& dir, const std::string& shown) {
    auto shown_dir = shown.empty() ? std::string("/") : shown;
    auto fd = open_directory(dir.dir.get(), dir.name, dir.path);
    if (!fd) {
        if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) return fail(fmt::format("not a directory: {}", shown_dir));
        return fail(fmt::format("cannot list {}: {}", shown_dir, std::strerror(errno)));
    }
    auto names = names_in(fd->get(), dir.path);
    if (!names) return fail(fmt::format("cannot list {}: {}", shown_dir, names.error().message()));
    remove_leftovers(fd->get(), *names, dir.path);
    Listing out;
    for (const auto& name : *names) {
        if (is_temporary_name(name)) {
            struct stat st{};
            if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) continue;
        }
        if (out.entries.size() == max_listing_entries) {
            out.truncated = true;
            break;
        }
        struct stat st{};
        if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        wire::FsEntry e;
        e.name = name;
        e.path = shown.empty() ? name : (shown.back() == '/' ? shown + name : shown + "/" + name);
        e.modified = modified_ms(st);
        if (S_ISLNK(st.st_mode)) {
            e.kind = wire::FsEntryKind::Symlink;
            struct stat target{};
            e.is_symlink_dir = ::fstatat(fd->get(), name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = wire::FsEntryKind::Dir;
        } else {
            e.kind = wire::FsEntryKind::File;
            e.size = static_cast<std::uint64_t>(st.st_size);
        }
        out.entries.push_back(std::move(e));
    }
    std::sort(out.entries.begin(), out.entries.end(), [](const wire::FsEntry& a, const wire::FsEntry& b) {
        bool ad = a.kind == wire::FsEntryKind::Dir || a.is_symlink_dir;
        bool bd = b.kind == wire::FsEntryKind::Dir || b.is_symlink_dir;
        if (ad != bd) return ad;
        return a.name < b.name;
    });
    return out;
}

Result<std::string> read_whole(const Place& file, std::size_t max_bytes) {
    struct stat st{};
    VESK_TRY(auto fd, open_regular(file, st));
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) {
        return fail(fmt::format("{} is {} bytes, more than the {} bytes read at once; read it in chunks",
                                file.path.string(), size, max_bytes));
    }
    return read_to_end(fd.get(), max_bytes, file.path, size);
}

namespace {

Chunk chunk_of(const std::string& whole, std::uint64_t offset, std::uint64_t length) {
    auto n = std::min<std::uint64_t>({length, max_chunk_bytes, whole.size() - offset});
    return {.data = whole.substr(offset, n), .offset = offset, .total_size = whole.size(), .eof = offset + n >= whole.size()};
}

}  // namespace

Result<Chunk> read_chunk(const Place& file, std::uint64_t offset, std::uint64_t length) {
    struct stat st{};
    VESK_TRY(auto fd, open_regular(file, st));
    auto size = static_cast<std::uint64_t>(st.st_size);
    auto past_end = [&](std::uint64_t real) {
        return fail(fmt::format("offset {} is past the end of the file ({} bytes)", offset, real));
    };
    // Told a size it does not hold: the chunk comes from the whole file.
    auto from_whole = [&]() -> Result<Chunk> {
        VESK_TRY(auto whole, read_to_end(fd.get(), max_whole_read_bytes, file.path));
        if (offset > whole.size()) return past_end(whole.size());
        return chunk_of(whole, offset, length);
    };
    if (size == 0) return from_whole();
    if (offset > size) return past_end(size);
    auto n = std::min<std::uint64_t>({length, max_chunk_bytes, size - offset});
    Chunk out{.data = std::string(n, '\0'), .offset = offset, .total_size = size, .eof = offset + n >= size};
    VESK_TRY(auto got, read_at(fd.get(), out.data.data(), out.data.size(), offset, file.path));
    if (got < n) return from_whole();
    // The file holds its told size only when its last byte is there (under
    // /sys a page is told whatever the file holds).
    char last = 0;
    if (offset + n < size) {
        VESK_TRY(auto there, read_at(fd.get(), &last, 1, size - 1, file.path));
        if (there == 0) return from_whole();
    }
    return out;
}

WriteLock::WriteLock(std::vector<fs::path> paths) : paths_(std::move(paths)) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    r.released.wait(lock, [&] {
        return std::none_of(paths_.begin(), paths_.end(), [&](const fs::path& p) { return r.locked.contains(p); });
    });
    r.locked.insert(paths_.begin(), paths_.end());
}

WriteLock::~WriteLock() {
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        for (const auto& p : paths_) r.locked.erase(p);
    }
    r.released.notify_all();
}

namespace {

Status write_locked(const Place& file, std::string_view data) {
    VESK_TRY(auto pending, PendingWrite::begin(file));
    VESK_TRY_STATUS(pending.write(data));
    return pending.commit();
}

}  // namespace

Status write_atomic(const Place& file, std::string_view data) {
    WriteLock lock(file);
    return write_locked(file, data);
}

Result<Saved> save(const Place& file, std::string_view data, const std::optional<std::string>& base_sha256) {
    WriteLock lock(file);
    if (base_sha256) {
        auto digest = current_digest(file);
        if (digest != *base_sha256) return Saved{.written = false, .sha256 = std::move(digest)};
    }
    VESK_TRY_STATUS(write_locked(file, data));
    return Saved{.written = true, .sha256 = sha256_hex(data)};
}

Result<PendingWrite> PendingWrite::begin(const Place& file) {
    struct stat existing{};
    bool exists = ::fstatat(file.dir.get(), file.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return fail(fmt::format("{} is a directory", file.path.string()));
    if (exists && !S_ISREG(existing.st_mode)) return fail(fmt::format("{} is not a regular file", file.path.string()));
    if (file.name == ".") return fail(fmt::format("{} is a directory", file.path.string()));
    if (file.folder_only) return not_a_file(file);
    if (exists && ::faccessat(file.dir.get(), file.name.c_str(), W_OK, AT_EACCESS) != 0) {
        return os_error("cannot write", file.path);
    }
    std::optional<Kept> kept;
    if (exists) kept = Kept{.mode = existing.st_mode & 07777, .uid = existing.st_uid, .gid = existing.st_gid};
    sweep_once(file);
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = fmt::format(".{}.vesk-{}", file.name, Uuid::random_v4().to_string().substr(0, 8));
        fd = Fd(::openat(file.dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return os_error("cannot write in", file.path.parent_path());
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.temporary.insert(file.path.parent_path() / temp);
    }
    return PendingWrite(file, std::move(temp), std::move(fd), kept);
}

PendingWrite::PendingWrite(const Place& file, std::string temp, Fd fd, std::optional<Kept> kept)
    : file_(&file),
      temp_(std::move(temp)),
      fd_(std::move(fd)),
      kept_(kept),
      digest_(sha256_context().release(), [](void* c) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(c)); }) {}

PendingWrite::PendingWrite(PendingWrite&& other) noexcept
    : file_(other.file_),
      temp_(std::exchange(other.temp_, std::string())),
      fd_(std::move(other.fd_)),
      kept_(other.kept_),
      size_(other.size_),
      digest_(std::move(other.digest_)) {}

PendingWrite::~PendingWrite() { discard(); }

void PendingWrite::forget_temporary() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.temporary.erase(file_->path.parent_path() / temp_);
}

void PendingWrite::discard() {
    if (temp_.empty()) return;
    ::unlinkat(file_->dir.get(), temp_.c_str(), 0);
    forget_temporary();
    temp_.clear();
}

Status PendingWrite::write(std::string_view data) {
    if (auto ok = write_all(fd_.get(), data, file_->path); !ok) return ok;
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(digest_.get()), data.data(), data.size());
    size_ += data.size();
    return {};
}

std::string PendingWrite::sha256() const { return hex_so_far(static_cast<const EVP_MD_CTX*>(digest_.get())); }

Status PendingWrite::commit() {
    mode_t mode = kept_ ? static_cast<mode_t>(kept_->mode) : creation_mode();
    auto failed = [&](std::unexpected<Error> e) {
        discard();
        return e;
    };
    // Only root may give a file away; a user keeps what the system lets
    // them (their own file stays theirs either way).
    if (kept_) (void)::fchown(fd_.get(), kept_->uid, kept_->gid);
    if (::fchmod(fd_.get(), mode) != 0 || ::fsync(fd_.get()) != 0) return failed(os_error("cannot write", file_->path));
    if (::close(fd_.release()) != 0) return failed(os_error("cannot write", file_->path));
    if (::renameat(file_->dir.get(), temp_.c_str(), file_->dir.get(), file_->name.c_str()) != 0) {
        return failed(os_error("cannot replace", file_->path));
    }
    forget_temporary();
    temp_.clear();
    return {};
}

Status create_file(const Place& file) {
    if (file.folder_only) return not_a_file(file);
    Fd fd(::openat(file.dir.get(), file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return os_error("cannot create", file.path);
    return {};
}

Status create_directory(const Place& dir) {
    if (::mkdirat(dir.dir.get(), dir.name.c_str(), 0777) != 0) return os_error("cannot create", dir.path);
    return {};
}

Status move(const Place& from, const Place& to) {
    if (from.name == "." || to.name == ".") return fail("a root folder cannot be moved");
    VESK_TRY_STATUS(check_folder_target(from, to));
    WriteLock lock(std::vector{from.path, to.path});
    if (::renameat2(from.dir.get(), from.name.c_str(), to.dir.get(), to.name.c_str(), RENAME_NOREPLACE) != 0) {
        return os_error("cannot move " + from.path.string() + " to", to.path);
    }
    return {};
}

Status copy(const Place& from, const Place& to) {
    if (exists_at(to)) return fail(fmt::format("cannot copy to {}: it exists", to.path.string()));
    if (is_within(from.path, to.path)) {
        return fail(fmt::format("cannot copy {} into itself ({})", from.path.string(), to.path.string()));
    }
    VESK_TRY_STATUS(check_folder_target(from, to));
    WriteLock lock(to);
    bool created = false;
    if (auto ok = copy_at(from.dir.get(), from.name, to.dir.get(), to.name, from.path, to.path, created); !ok) {
        // Nothing half-copied is left behind; what another client made
        // under the name meanwhile is theirs.
        if (created) (void)remove_at(to.dir.get(), to.name, to.path);
        return fail(fmt::format("cannot copy {} to {}: {}", from.path.string(), to.path.string(), ok.error().message()));
    }
    return {};
}

Status remove(const Place& entry) {
    if (entry.name == ".") return fail(fmt::format("{} is the root and cannot be deleted", entry.path.string()));
    if (!exists_at(entry)) return fail(fmt::format("cannot delete {}: it does not exist", entry.path.string()));
    return remove_at(entry.dir.get(), entry.name, entry.path);
}

std::string sha256_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    return hex_of(digest, n);
}

std::string current_digest(const Place& file) {
    struct stat st{};
    auto fd = open_regular(file, st);
    if (!fd) return {};
    auto ctx = sha256_context();
    char buffer[64 * 1024];
    for (std::uint64_t offset = 0;;) {
        auto got = read_at(fd->get(), buffer, sizeof buffer, offset, file.path);
        if (!got) return {};
        if (*got == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer, *got);
        offset += *got;
    }
    return hex_so_far(ctx.get());
}

bool is_temporary_name(std::string_view name) {
    // "." + the file's name + ".vesk-" + 8 lower-case hex digits.
    static constexpr std::string_view mark = ".vesk-";
    static constexpr std::size_t digits = 8;
    if (name.size() < 1 + 1 + mark.size() + digits || name.front() != '.') return false;
    auto tail = name.substr(name.size() - mark.size() - digits);
    if (!tail.starts_with(mark)) return false;
    return std::all_of(tail.begin() + mark.size(), tail.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

wire::Bytes as_bytes(const std::string& data) {
    wire::Bytes out;
    out.data.assign(data.begin(), data.end());
    return out;
}

std::string_view as_text(const wire::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data.data()), bytes.data.size()};
}

bool is_utf8(std::string_view s) {
    // Valid text passes the terminal's repair unchanged.
    Utf8Carry carry;
    std::string repaired;
    repaired.reserve(s.size());
    carry.feed(s, repaired);
    carry.finish(repaired);
    return repaired == s;
}

Status check_text_reply_size(std::string_view text, std::string_view shown) {
    std::size_t escaped = 0;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\n' || c == '\t' || c == '\r' || c == '\b' || c == '\f') escaped += 2;
        else if (c < 0x20 || c == 0x7f) escaped += 6;
        else escaped += 1;
    }
    if (escaped <= max_text_reply_bytes) return {};
    return fail(fmt::format("{} is {} bytes once escaped as text, more than the {} bytes sent at once; read it as binary "
                            "or in chunks",
                            shown, escaped, max_text_reply_bytes));
}

std::string mime_type(const fs::path& path) {
    static const std::map<std::string, std::string> by_extension = {
        {".png", "image/png"},        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},        {".webp", "image/webp"},     {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},     {".bmp", "image/bmp"},       {".pdf", "application/pdf"},
        {".zip", "application/zip"},  {".gz", "application/gzip"}, {".json", "application/json"},
        {".html", "text/html"},       {".htm", "text/html"},       {".css", "text/css"},
        {".js", "text/javascript"},   {".txt", "text/plain"},      {".md", "text/markdown"},
        {".mp4", "video/mp4"},        {".webm", "video/webm"},     {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},        {".wasm", "application/wasm"},
    };
    auto ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = by_extension.find(ext);
    return it != by_extension.end() ? it->second : "application/octet-stream";
}

}  // namespace vesk::daemon::files
