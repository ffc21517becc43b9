#include "daemon/paths.hpp"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

namespace vesk::daemon {
namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& root, const fs::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

Result<fs::path> confine(const fs::path& root, std::string_view relative, LastLink last) {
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
        fs::path next = current / parts[i];
        struct stat st{};
        if (::lstat(next.c_str(), &st) != 0) {
            // Not there (yet): the rest cannot hold links.
            for (std::size_t j = i; j < parts.size(); ++j) current /= parts[j];
            return current;
        }
        if (!S_ISLNK(st.st_mode)) {
            current = std::move(next);
            continue;
        }
        auto target = fs::canonical(next, ec);
        if (ec) return fail(fmt::format("the symbolic link {} leads nowhere", relative));
        if (!inside(real_root, target)) return fail(fmt::format("the symbolic link {} leads out of the project", relative));
        bool is_last = i + 1 == parts.size();
        current = is_last && last == LastLink::keep ? std::move(next) : std::move(target);
    }
    return current;
}

std::string relative_to(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    auto real_root = fs::canonical(root, ec);
    auto rel = path.lexically_relative(ec ? root : real_root);
    if (rel.empty() || rel == ".") return {};
    return rel.generic_string();
}

}  // namespace vesk::daemon
