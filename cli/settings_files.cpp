#include "cli/settings_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/connect/utf8.hpp"
#include "util/env.hpp"
#include "platform/dirs.hpp"

namespace vesk::cli {
namespace {

constexpr mode_t private_file_mode = 0600;

Error system_error(int code) { return Error(std::strerror(code)); }

// Writes everything or fails with the system's error.
Status write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<std::filesystem::path> config_dir() {
    auto dir = platform::config_dir();
    if (!dir) return fail("could not determine config directory");
    return *dir;
}

std::string display_path(const std::filesystem::path& path) { return connect::utf8_lossy(path.native()); }

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(system_error(errno));
    std::string out;
    char chunk[16 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int code = errno;
            ::close(fd);
            return fail(system_error(code));
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
    return out;
}

Status write_private_file(const std::filesystem::path& path, const std::string& text) {
    auto temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_file_mode);
    if (fd < 0) return fail(system_error(errno));
    Status written = write_all(fd, text);
    // The mode given to open() is narrowed by the umask; set it exactly.
    if (written && ::fchmod(fd, private_file_mode) != 0) written = fail(system_error(errno));
    if (written && ::fsync(fd) != 0) written = fail(system_error(errno));
    if (::close(fd) != 0 && written) written = fail(system_error(errno));
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail(system_error(errno));
    if (!written) ::unlink(temporary.c_str());
    return written;
}

}  // namespace vesk::cli
