#include "platform/program_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/dirs.hpp"
#include "util/files.hpp"

namespace vesk::platform {
namespace {

constexpr const char* fallback_programs_dir = "/opt/vesk";

Error system_error(int code) { return Error(std::strerror(code)); }

}  // namespace

std::filesystem::path installed_programs_dir() {
    auto data = data_dir();
    if (!data) return fallback_programs_dir;
    return *data / "bin";
}

std::filesystem::path installed_daemon_program() { return installed_programs_dir() / daemon_program_name; }

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    auto out = path;
    out += std::string(suffix);
    return out;
}

Status write_program_bytes(const std::filesystem::path& destination, std::string_view bytes) {
    return write_file_atomically(destination, bytes, program_mode);
}

Status replace_program(const std::filesystem::path& current, const std::filesystem::path& staged) {
    auto backup = with_suffix(current, ".old");
    std::error_code ec;
    std::filesystem::remove(backup, ec);
    if (::link(current.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
        return fail(system_error(errno).wrap(fmt::format("keeping {} as {}", current.string(), backup.string())));
    }
    if (::rename(staged.c_str(), current.c_str()) != 0) {
        return fail(system_error(errno).wrap(fmt::format("renaming {} over {}", staged.string(), current.string())));
    }
    return {};
}

Status restore_program(const std::filesystem::path& current) {
    auto backup = with_suffix(current, ".old");
    if (::rename(backup.c_str(), current.c_str()) != 0) {
        return fail(system_error(errno).wrap(fmt::format("restoring {}", current.string())));
    }
    return {};
}

}  // namespace vesk::platform
