#include "daemon/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "daemon/output.hpp"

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

Status write_new_file(const fs::path& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(fmt::format("creating {}", path.string())));
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto err = os_error(fmt::format("writing {}", path.string()));
            ::close(fd);
            ::unlink(path.c_str());
            return fail(std::move(err));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

}  // namespace

Result<std::string> stable_node_id(const DaemonConfig& config, const fs::path& data_dir) {
    if (config.cluster && config.cluster->node_id && !config.cluster->node_id->empty()) return *config.cluster->node_id;
    auto path = data_dir / "node_id";
    if (std::ifstream in(path); in) {
        std::string text((std::istreambuf_iterator<char>(in)), {});
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (Uuid::parse(text)) return text;
    }
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", data_dir.string())));
    auto id = Uuid::random_v4().to_string();
    std::ofstream out(path, std::ios::trunc);
    out << id << '\n';
    if (!out) return fail(fmt::format("writing {}", path.string()));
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
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", dir.string())));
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
