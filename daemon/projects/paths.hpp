#pragma once
// Path confinement, written once: a path a client names inside a folder
// (a project's working directory) is resolved there, and refused when it
// would leave it. `..`, absolute paths, NUL bytes and symbolic links that
// lead out are errors; they are never followed. What the file operations
// act on is a `Place`: the folder holding the entry, opened beneath the root
// without following any link, and the entry's plain name in it. A link
// swapped in after the check then cannot move the operation elsewhere.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace vesk::daemon {

enum class LastLink {
    follow,  // a link as the last component stands for what it points to
    keep,    // the link itself (deleting, moving or listing it)
};

// An open descriptor, closed by its one owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept;
    ~Fd();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// An entry reached through its open folder.
struct Place {
    Fd dir;                      // the folder holding the entry
    std::string name;            // a plain name in it; "." for the folder itself
    std::filesystem::path path;  // where it resolved to (messages, the guards)
    // Named with a trailing "/" and not there yet: it may only become a
    // folder, never a file.
    bool folder_only = false;
};

// A path written with a trailing "/" (or "/.") names a folder, as the system
// takes it: an entry there that is not one (nor a link to one) fails with
// "Not a directory"; a missing one is marked `folder_only`.
Status check_trailing_slash(Place& place, std::string_view given);

// A path, file name or folder a client sent: refused when empty or when it
// holds a NUL byte (the system would read only the part before it).
Status check_path_text(std::string_view text, std::string_view what = "path");

// The folder a project, task or session is given: an existing directory
// named by an absolute path.
Status check_working_dir(std::string_view dir, std::string_view owner);

// The real path `relative` names under `root` (an empty path is the root
// itself). Components that do not exist yet are kept as given, so that a
// file can be created; every existing component is resolved and checked.
Result<std::filesystem::path> confine(const std::filesystem::path& root, std::string_view relative,
                                      LastLink last = LastLink::follow);

// The same, opened: the entry's folder is reached from the root's
// descriptor, and a link that appears on the way since the check fails it.
Result<Place> confine_place(const std::filesystem::path& root, std::string_view relative,
                            LastLink last = LastLink::follow);

// An absolute path on the node, with the daemon user's rights: links on the
// way are followed, the last one only when `last` says so.
Result<Place> place_of(const std::filesystem::path& absolute, LastLink last = LastLink::follow);

// Opens the absolute `path` for reading only when no component of it is a
// link (a path resolved once, opened later, must still lead where it did).
Result<Fd> open_without_links(const std::filesystem::path& path);

// Whether `path` is `root` or lies below it (both already resolved).
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// `path` (inside `root`) as the client sees it: relative, with "/".
std::string relative_to(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace vesk::daemon
