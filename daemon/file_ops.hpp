#pragma once
// File operations shared by the project-file and node file-system requests:
// listings, whole and chunked reads within limits, writes that never leave
// a half-written file (temp file + rename in the same folder), and the tree
// actions. Paths are already resolved (daemon/paths.hpp for projects).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "wire/records/fs_entry.hpp"

namespace vesk::daemon::files {

// Largest file sent whole; larger ones are read in chunks.
inline constexpr std::size_t max_whole_read_bytes = 32 * 1024 * 1024;
// Largest chunk one request gets, whatever length it asks for.
inline constexpr std::size_t max_chunk_bytes = 4 * 1024 * 1024;
// Largest upload or text write taken in one request.
inline constexpr std::size_t max_upload_bytes = 32 * 1024 * 1024;
// Entries in one listing; the rest is reported as cut off.
inline constexpr std::size_t max_listing_entries = 10000;

struct Listing {
    std::vector<wire::FsEntry> entries;  // directories first, then by name
    bool truncated = false;
};

// `shown` is the directory as the client names it; entry paths are
// `shown`/name ("name" alone when `shown` is empty).
Result<Listing> list(const std::filesystem::path& dir, const std::string& shown);

Result<std::string> read_whole(const std::filesystem::path& path, std::size_t max_bytes = max_whole_read_bytes);

struct Chunk {
    std::string data;
    std::uint64_t offset = 0;
    std::uint64_t total_size = 0;
    bool eof = false;
};
// At most `length` (and `max_chunk_bytes`) bytes from `offset`; an offset
// past the end of the file is an error, one at the end gives an empty eof chunk.
Result<Chunk> read_chunk(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);

// Replaces or creates the file with exactly `data` (an existing file keeps
// its permissions).
Status write_atomic(const std::filesystem::path& path, std::string_view data);

Status create_file(const std::filesystem::path& path);
Status create_directory(const std::filesystem::path& path);
// Neither replaces an existing target.
Status move(const std::filesystem::path& from, const std::filesystem::path& to);
Status copy(const std::filesystem::path& from, const std::filesystem::path& to);
// A directory goes with everything in it; links are removed, not followed.
Status remove(const std::filesystem::path& path);

std::string sha256_hex(std::string_view data);
// The digest of the file as it stands; empty when there is none to read
// (what a save based on an older version is compared with).
std::string current_digest(const std::filesystem::path& path);

wire::Bytes as_bytes(const std::string& data);
std::string_view as_text(const wire::Bytes& bytes);
bool is_utf8(std::string_view data);
std::string mime_type(const std::filesystem::path& path);

}  // namespace vesk::daemon::files
