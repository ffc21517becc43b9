#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "util/uuid.hpp"

namespace vesk {
namespace {

Error errno_error(const std::string& what) { return Error(std::strerror(errno)).wrap(what); }

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    auto temp = path;
    temp += fmt::format(".tmp-{}", Uuid::random_v4().to_string().substr(0, 8));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail(errno_error(fmt::format("creating {}", temp.string())));
    // The umask may have taken bits away; the caller's mode is the one wanted.
    ::fchmod(fd, mode);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto e = errno_error(fmt::format("writing {}", temp.string()));
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(std::move(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        auto e = errno_error(fmt::format("writing {}", temp.string()));
        ::unlink(temp.c_str());
        return fail(std::move(e));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto e = errno_error(fmt::format("replacing {}", path.string()));
        ::unlink(temp.c_str());
        return fail(std::move(e));
    }
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot open {}", path.string()));
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
    return std::move(text).str();
}

std::string_view strip_verbatim_prefix(std::string_view path) {
    constexpr std::string_view prefix = "\\\\?\\";
    if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    return path;
}

}  // namespace vesk
