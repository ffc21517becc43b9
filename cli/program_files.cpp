#include "cli/program_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "cli/program_images.hpp"
#include "cli/settings_files.hpp"

namespace vesk::cli {
namespace {

constexpr std::size_t copy_block_bytes = 1 << 20;

Error system_error(int code) { return Error(std::strerror(code)); }

}  // namespace

Result<std::filesystem::path> running_program() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(Error(ec.message()).wrap("could not locate running CLI binary"));
    return path;
}

Status write_carried_program(std::string_view name, const std::filesystem::path& destination) {
    VESK_TRY(auto self, running_program());
    auto beside = self.parent_path() / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(beside, ec)) return install_program_file(beside, destination);
    for (const auto& image : read_image_table(self)) {
        if (image.name == name) return write_image(self, image, destination);
    }
    return fail(fmt::format("this vesk carries no {}: {} not found beside it, nor inside it", name, display_path(beside)));
}

Status install_program_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::error_code ec;
    if (std::filesystem::equivalent(source, destination, ec)) return {};
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(system_error(errno).wrap(fmt::format("reading {}", display_path(source))));
    VESK_TRY(auto staged, StagedFile::create(destination, program_mode));
    std::vector<char> block(copy_block_bytes);
    for (;;) {
        auto got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int code = errno;
            ::close(fd);
            return fail(system_error(code).wrap(fmt::format("reading {}", display_path(source))));
        }
        if (got == 0) break;
        if (auto ok = staged.append(std::string_view(block.data(), static_cast<std::size_t>(got))); !ok) {
            ::close(fd);
            return ok;
        }
    }
    ::close(fd);
    return staged.commit();
}

}  // namespace vesk::cli
