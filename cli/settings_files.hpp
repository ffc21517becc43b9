#pragma once
// Reading and writing the small per-user files of this program
// ("profiles.toml", the local daemon's "config.toml").

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vesk::cli {

// The per-user configuration folder; "could not determine config directory"
// when the platform cannot name it.
Result<std::filesystem::path> config_dir();

// The whole file as UTF-8 text; the error is the system's (or "stream did
// not contain valid UTF-8"), without context.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// A file written under a temporary name in its final folder and renamed
// into place by commit(), so readers never see it half written; dropped
// without commit() it is removed. Mode is set exactly, whatever the umask.
class StagedFile {
public:
    static Result<StagedFile> create(const std::filesystem::path& path, unsigned mode);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    Status append(std::string_view bytes);
    Status commit();  // fsync, close, rename over the final path

private:
    StagedFile(std::filesystem::path path, std::filesystem::path temporary, int fd)
        : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

// Replaces the file through a temporary file in the same folder and a
// rename, so a failed write leaves the old content; the file is readable by
// its owner only (mode 0600), as it may hold tokens.
Status write_private_file(const std::filesystem::path& path, const std::string& text);

// A TOML basic string: quotes around, with backslash, quote and every
// control character escaped, so any text reads back unchanged.
std::string toml_basic_string(std::string_view text);

// A path as text, with any part that is not valid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace vesk::cli
