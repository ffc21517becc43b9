#include "daemon/file_ops.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "daemon/utf8.hpp"

namespace vesk::daemon::files {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> os_error(std::string_view what, const fs::path& path, int code = errno) {
    return fail(fmt::format("{} {}: {}", what, path.string(), std::strerror(code)));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Opens a regular file for reading, without following a link at its end.
Result<Fd> open_regular(const fs::path& path, struct stat& st) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return os_error("cannot open", path);
    if (::fstat(fd.get(), &st) != 0) return os_error("cannot read", path);
    if (S_ISDIR(st.st_mode)) return fail(fmt::format("{} is a directory", path.string()));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", path.string()));
    return fd;
}

Status read_exactly(int fd, char* into, std::size_t n, std::uint64_t offset, const fs::path& path) {
    std::size_t done = 0;
    while (done < n) {
        auto got = ::pread(fd, into + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return os_error("cannot read", path);
        if (got == 0) return fail(fmt::format("{} became shorter while it was read", path.string()));
        done += static_cast<std::size_t>(got);
    }
    return {};
}

std::int64_t modified_ms(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace

Result<Listing> list(const fs::path& dir, const std::string& shown) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return fail(fmt::format("not a directory: {}", shown.empty() ? "/" : shown));
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return fail(fmt::format("cannot list {}: {}", shown.empty() ? "/" : shown, ec.message()));
    Listing out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (out.entries.size() == max_listing_entries) {
            out.truncated = true;
            break;
        }
        auto name = it->path().filename().string();
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        wire::FsEntry e;
        e.name = name;
        e.path = shown.empty() ? name : (shown.back() == '/' ? shown + name : shown + "/" + name);
        e.modified = modified_ms(st);
        if (S_ISLNK(st.st_mode)) {
            e.kind = wire::FsEntryKind::Symlink;
            struct stat target{};
            e.is_symlink_dir = ::stat(it->path().c_str(), &target) == 0 && S_ISDIR(target.st_mode);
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

Result<std::string> read_whole(const fs::path& path, std::size_t max_bytes) {
    struct stat st{};
    VESK_TRY(auto fd, open_regular(path, st));
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) {
        return fail(fmt::format("{} is {} bytes, more than the {} bytes read at once; read it in chunks", path.string(),
                                size, max_bytes));
    }
    std::string data(size, '\0');
    VESK_TRY_STATUS(read_exactly(fd.get(), data.data(), data.size(), 0, path));
    return data;
}

Result<Chunk> read_chunk(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
    struct stat st{};
    VESK_TRY(auto fd, open_regular(path, st));
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (offset > size) return fail(fmt::format("offset {} is past the end of the file ({} bytes)", offset, size));
    auto n = std::min<std::uint64_t>({length, max_chunk_bytes, size - offset});
    Chunk out{.data = std::string(n, '\0'), .offset = offset, .total_size = size, .eof = offset + n >= size};
    VESK_TRY_STATUS(read_exactly(fd.get(), out.data.data(), out.data.size(), offset, path));
    return out;
}

Status write_atomic(const fs::path& path, std::string_view data) {
    auto dir = path.parent_path();
    struct stat existing{};
    bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return fail(fmt::format("{} is a directory", path.string()));
    std::string temp = (dir / ("." + path.filename().string() + ".vesk-XXXXXX")).string();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return os_error("cannot write in", dir);
    auto discard = [&](std::unexpected<Error> e) {
        ::unlink(temp.c_str());
        return e;
    };
    for (std::size_t done = 0; done < data.size();) {
        auto n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return discard(os_error("cannot write", path));
        done += static_cast<std::size_t>(n);
    }
    mode_t mode = exists ? existing.st_mode & 07777 : (0666 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }());
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) return discard(os_error("cannot write", path));
    if (::close(fd.release()) != 0) return discard(os_error("cannot write", path));
    if (::rename(temp.c_str(), path.c_str()) != 0) return discard(os_error("cannot replace", path));
    return {};
}

Status create_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return os_error("cannot create", path);
    return {};
}

Status create_directory(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0) return os_error("cannot create", path);
    return {};
}

Status move(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return os_error("cannot move " + from.string() + " to", to);
    }
    return {};
}

Status copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
        return fail(fmt::format("cannot copy to {}: it exists", to.string()));
    }
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return fail(fmt::format("cannot copy {} to {}: {}", from.string(), to.string(), ec.message()));
    return {};
}

Status remove(const fs::path& path) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
        return fail(fmt::format("cannot delete {}: it does not exist", path.string()));
    }
    fs::remove_all(path, ec);
    if (ec) return fail(fmt::format("cannot delete {}: {}", path.string(), ec.message()));
    return {};
}

std::string sha256_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    std::string out;
    out.reserve(n * 2);
    for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

std::string current_digest(const fs::path& path) {
    auto current = read_whole(path, max_upload_bytes);
    return current ? sha256_hex(*current) : std::string();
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
