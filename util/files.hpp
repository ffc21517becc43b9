#pragma once
// Whole-file writes that never leave a half-written file behind.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/error.hpp"

namespace vesk {

// Writes `data` to a fresh file beside `path` with `mode`, flushes it to disk
// and renames it over `path`; readers see the old content or the new, never
// a mix. The file has `mode` even when `path` existed with another one.
Status write_file_atomically(const std::filesystem::path& path, std::string_view data, mode_t mode);

// The operating system's own text of a failure from the functions here
// ("Read-only file system"), without the names of the files tried.
inline std::string system_reason(const Error& e) { return e.causes().empty() ? e.message() : e.causes().back(); }

// The whole content of a file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A path text without a leading extended-length prefix `\\?\` (the four
// characters exactly); any other text unchanged. Paths handed to another
// program's script must not carry it.
std::string_view strip_verbatim_prefix(std::string_view path);

}  // namespace vesk
