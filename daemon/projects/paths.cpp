#include "daemon/projects/paths.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/utf8_lossy.hpp"

namespace vesk::daemon {
namespace fs = std::filesystem;

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Opens `relative` beneath the folder `dir` with no link anywhere on the
// way, and never above it, whatever the path holds by the time it is opened.
int open_beneath(int dir, const fs::path& relative, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        auto fd = static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN) return fd;  // EAGAIN: a rename raced the lookup
    }
}

std::unexpected<Error> cannot_open(const fs::path& path, int code = errno) {
    if (code == ELOOP || code == EXDEV) {
        return fail(fmt::format("{} changed while it was opened: a link appeared on the way", path.string()));
    }
    return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(code)));
}

// A listing shows a name that is not UTF-8 with U+FFFD in place of each bad
// sequence, and the client names the entry by what it was shown. A missing
// component holding U+FFFD is the one entry of `dir` shown so; none leaves
// it missing, two or more cannot be told apart and fail.
Result<std::optional<std::string>> entry_shown_as(const fs::path& dir, const std::string& shown) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    if (shown.find(replacement) == std::string::npos) return std::nullopt;
    std::optional<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name == shown || utf8_lossy(name) != shown) continue;
        if (found) return fail(fmt::format("more than one entry of {} is shown as {}", dir.string(), shown));
        found = std::move(name);
    }
    return found;
}

// `dir`'s entry `part` as it is on disk: `part` itself, else the one entry
// a listing showed as `part` (see entry_shown_as); `there` when either is.
struct Entry {
    fs::path path;
    struct stat st {};
    bool there = false;
};

Result<Entry> entry_of(const fs::path& dir, const fs::path& part) {
    Entry e{.path = dir / part};
    if (::lstat(e.path.c_str(), &e.st) == 0) {
        e.there = true;
        return e;
    }
    VESK_TRY(auto real, entry_shown_as(dir, part.string()));
    if (real) {
        e.path = dir / *real;
        e.there = ::lstat(e.path.c_str(), &e.st) == 0;
    }
    return e;
}

// `absolute` with each component that the client named as it was shown
// put back as it is on disk.
Result<fs::path> unshown(const fs::path& absolute) {
    fs::path out = absolute.root_path();
    for (const auto& part : absolute.relative_path()) {
        if (part.empty()) {
            out /= part;
            continue;
        }
        VESK_TRY(auto entry, entry_of(out, part));
        out = std::move(entry.path);
    }
    return out;
}

}  // namespace

Status check_path_text(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos) return fail(fmt::format("the {} holds a NUL byte", what));
    return {};
}

Status check_working_dir(std::string_view dir, std::string_view owner) {
    if (dir.empty()) return fail(fmt::format("a {} needs a working directory", owner));
    VESK_TRY_STATUS(check_path_text(dir, "working directory"));
    if (!fs::path(dir).is_absolute()) return fail(fmt::format("the working directory must be an absolute path: {}", dir));
    std::error_code ec;
    if (!fs::is_directory(fs::path(dir), ec)) return fail(fmt::format("not a directory: {}", dir));
    return {};
}

bool is_within(const fs::path& root, const fs::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

Result<fs::path> confine(const fs::path& root, std::string_view relative, LastLink last) {
    VESK_TRY_STATUS(check_path_text(relative));
    fs::path given(relative);
    if (given.is_absolute()) return fail(fmt::format("absolute paths are not allowed here: {}", relative));
    for (const auto& part : given) {
        if (part == "..") return fail(fmt::format("the path leaves the project: {}", relative));
    }
    std::error_code ec;
    auto real_root = fs::canonical(root, ec);
    if (ec) return fail(fmt::format("the project folder {} cannot be opened: {}", root.string(), ec.message()));

    // Each existing component is looked at without following it; a link is
    // resolved and must land inside the root again.
    std::vector<fs::path> parts;
    for (const auto& part : given) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part);
    }
    fs::path current = real_root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        VESK_TRY(auto entry, entry_of(current, parts[i]));
        if (!entry.there) {
            // Not there (yet): the rest cannot hold links.
            for (std::size_t j = i; j < parts.size(); ++j) current /= parts[j];
            return current;
        }
        // The link itself (to delete or move it) lies where it is, inside,
        // wherever it leads, and whether it leads anywhere.
        bool is_last = i + 1 == parts.size();
        if (!S_ISLNK(entry.st.st_mode) || (is_last && last == LastLink::keep)) {
            current = std::move(entry.path);
            continue;
        }
        auto target = fs::canonical(entry.path, ec);
        if (ec) return fail(fmt::format("the symbolic link {} leads nowhere", relative));
        if (!is_within(real_root, target)) return fail(fmt::format("the symbolic link {} leads out of the project", relative));
        current = std::move(target);
    }
    return current;
}

Status check_trailing_slash(Place& place, std::string_view given) {
    auto normal = fs::path(given).lexically_normal().native();
    if (normal.size() < 2 || normal.back() != '/') return {};
    struct stat st{};
    if (::fstatat(place.dir.get(), place.name.c_str(), &st, 0) != 0) {
        place.folder_only = true;
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("cannot open {}/: {}", place.path.string(), std::strerror(ENOTDIR)));
    return {};
}

namespace {

Result<Place> confine_place_as_given(const fs::path& root, std::string_view relative, LastLink last) {
    VESK_TRY(auto real, confine(root, relative, last));
    std::error_code ec;
    auto real_root = fs::canonical(root, ec);
    if (ec) return fail(fmt::format("the project folder {} cannot be opened: {}", root.string(), ec.message()));
    Fd root_fd(::open(real_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return cannot_open(real_root);
    if (real == real_root) return Place{std::move(root_fd), ".", std::move(real)};
    // Resolved above: the way to the entry holds no link, so none may be
    // met when it is walked again now.
    auto rel = real.lexically_relative(real_root);
    if (rel.empty() || *rel.begin() == "..") return fail(fmt::format("the path leaves the project: {}", relative));
    auto parent = rel.parent_path();
    Fd dir;
    if (parent.empty()) {
        dir = std::move(root_fd);
    } else {
        dir = Fd(open_beneath(root_fd.get(), parent, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return cannot_open(real.parent_path());
    }
    return Place{std::move(dir), rel.filename().string(), std::move(real)};
}

}  // namespace

Result<Place> confine_place(const fs::path& root, std::string_view relative, LastLink last) {
    VESK_TRY(auto place, confine_place_as_given(root, relative, last));
    VESK_TRY_STATUS(check_trailing_slash(place, relative));
    return place;
}

Result<Place> place_of(const fs::path& absolute, LastLink last) {
    VESK_TRY_STATUS(check_path_text(absolute.native()));
    if (!absolute.is_absolute()) return fail(fmt::format("the path must be absolute: {}", absolute.string()));
    VESK_TRY(auto path, unshown(absolute.lexically_normal()));
    while (path.native().size() > 1 && path.native().back() == '/') path = path.native().substr(0, path.native().size() - 1);
    std::error_code ec;
    if (last == LastLink::follow) {
        // The link's target is what is meant; a dangling one stays as named.
        if (auto target = fs::canonical(path, ec); !ec) path = std::move(target);
    }
    if (path == path.root_path()) {
        Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) return cannot_open(path);
        return Place{std::move(root), ".", path};
    }
    auto parent = path.parent_path();
    Fd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return cannot_open(parent);
    auto real_parent = fs::canonical(parent, ec);
    auto name = path.filename().string();
    return Place{std::move(dir), name, (ec ? parent : real_parent) / name};
}

Result<Fd> open_without_links(const fs::path& path) {
    VESK_TRY_STATUS(check_path_text(path.native()));
    if (!path.is_absolute()) return fail(fmt::format("the path must be absolute: {}", path.string()));
    Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return cannot_open(path);
    auto rel = path.lexically_normal().lexically_relative("/");
    if (rel.empty() || rel == ".") rel = ".";
    Fd fd(open_beneath(root.get(), rel, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return cannot_open(path);
    return fd;
}

std::string relative_to(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    auto real_root = fs::canonical(root, ec);
    auto rel = path.lexically_relative(ec ? root : real_root);
    if (rel.empty() || rel == ".") return {};
    return rel.generic_string();
}

}  // namespace vesk::daemon
