#pragma once
// Path confinement, written once: a path a client names inside a folder
// (a project's working directory) is resolved there, and refused when it
// would leave it. `..`, absolute paths and symbolic links that lead out are
// errors; they are never followed.

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace vesk::daemon {

enum class LastLink {
    follow,  // a link as the last component stands for what it points to
    keep,    // the link itself (deleting, moving or listing it)
};

// The real path `relative` names under `root` (an empty path is the root
// itself). Components that do not exist yet are kept as given, so that a
// file can be created; every existing component is resolved and checked.
Result<std::filesystem::path> confine(const std::filesystem::path& root, std::string_view relative,
                                      LastLink last = LastLink::follow);

// `path` (inside `root`) as the client sees it: relative, with "/".
std::string relative_to(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace vesk::daemon
