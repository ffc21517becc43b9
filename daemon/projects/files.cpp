#include "daemon/projects/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "daemon/sessions/output.hpp"

namespace vesk::daemon {
namespace {

namespace fs = std::filesystem;

constexpr int max_numbered_names = 1000;

Error os_error(std::string what) { return Error(std::strerror(errno)).wrap(std::move(what)); }

// The name a client asked for, reduced to one harmless path component.
Result<std::string> attachment_name(std::string_view filename) {
    auto slash = filename.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? filename : filename.substr(slash + 1));
    for (auto& c : name) {
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    if (name.empty() || name == "." || name == "..") return fail(fmt::format("unusable file name '{}'", filename));
    return name;
}

Status write_all(int fd, const fs::path& path, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(fmt::format("writing {}", path.string())));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status write_new_file(const fs::path& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file_mode);
    if (fd < 0) return fail(os_error(fmt::format("creating {}", path.string())));
    ::fchmod(fd, private_file_mode);
    auto written = write_all(fd, path, data);
    ::close(fd);
    if (!written) ::unlink(path.c_str());
    return written;
}

}  // namespace

Status ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", dir.string())));
    if (::chmod(dir.c_str(), private_dir_mode) != 0) return fail(os_error(fmt::format("protecting {}", dir.string())));
    return {};
}

Status make_private_file(const fs::path& path) {
    if (::chmod(path.c_str(), private_file_mode) != 0) return fail(os_error(fmt::format("protecting {}", path.string())));
    return {};
}

Status write_private_file(const fs::path& path, std::string_view data) {
    auto temporary = path;
    temporary += fmt::format(".{}.tmp", ::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_file_mode);
    if (fd < 0) return fail(os_error(fmt::format("creating {}", temporary.string())));
    ::fchmod(fd, private_file_mode);
    auto written = write_all(fd, temporary, data);
    if (written && ::fsync(fd) != 0) written = fail(os_error(fmt::format("writing {}", temporary.string())));
    ::close(fd);
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = fail(os_error(fmt::format("replacing {}", path.string())));
    }
    if (!written) ::unlink(temporary.c_str());
    return written;
}

Result<std::string> stable_node_id(const DaemonConfig& config, const fs::path& data_dir) {
    if (config.cluster && config.cluster->node_id && !config.cluster->node_id->empty()) return *config.cluster->node_id;
    auto path = data_dir / "node_id";
    if (std::ifstream in(path); in) {
        std::string text((std::istreambuf_iterator<char>(in)), {});
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (Uuid::parse(text)) return text;
    }
    VESK_TRY_STATUS(ensure_private_dir(data_dir));
    auto id = Uuid::random_v4().to_string();
    VESK_TRY_STATUS(write_private_file(path, id + "\n"));
    return id;
}

Result<std::vector<std::string>> tail_of_file(const fs::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read {}", path.string()));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return last_lines(text, count);
}

Result<fs::path> save_attachment(const fs::path& root, const Uuid& session, std::string_view filename,
                                 std::string_view data) {
    if (data.size() > max_attachment_bytes) {
        return fail(fmt::format("attachment exceeds {} MB limit", max_attachment_bytes / (1024 * 1024)));
    }
    VESK_TRY(auto name, attachment_name(filename));
    auto dir = root / session.to_string();
    VESK_TRY_STATUS(ensure_private_dir(root));
    VESK_TRY_STATUS(ensure_private_dir(dir));
    auto stem = fs::path(name).stem().string();
    auto extension = fs::path(name).extension().string();
    for (int i = 0; i < max_numbered_names; ++i) {
        auto path = dir / (i == 0 ? name : fmt::format("{}-{}{}", stem, i, extension));
        auto written = write_new_file(path, data);
        if (written) return fs::absolute(path);
        if (errno != EEXIST) return fail(std::move(written.error()));
    }
    return fail(fmt::format("too many attachments named '{}'", name));
}

}  // namespace vesk::daemon
