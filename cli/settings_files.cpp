#include "cli/settings_files.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/connect/utf8.hpp"
#include "util/env.hpp"
#include "platform/dirs.hpp"

namespace vesk::cli {
namespace {

constexpr mode_t private_file_mode = 0600;

Error system_error(int code) { return Error(std::strerror(code)); }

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

Result<StagedFile> StagedFile::create(const std::filesystem::path& path, unsigned mode) {
    // A unique name in the same folder, so the rename stays on one file system.
    std::string pattern = path.native() + ".tmp-XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail(system_error(errno));
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        int code = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        return fail(system_error(code));
    }
    return StagedFile(path, pattern, fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::move(other.temporary_)), fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

Status StagedFile::append(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status StagedFile::commit() {
    if (::fsync(fd_) != 0) return fail(system_error(errno));
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(system_error(errno));
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) return fail(system_error(errno));
    committed_ = true;
    return {};
}

Status write_private_file(const std::filesystem::path& path, const std::string& text) {
    VESK_TRY(auto file, StagedFile::create(path, private_file_mode));
    VESK_TRY_STATUS(file.append(text));
    return file.commit();
}

std::string toml_basic_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{:04X}", byte);
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

}  // namespace vesk::cli
