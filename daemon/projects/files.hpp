#pragma once
// Files the daemon keeps on disk for its clients: the node's stable identity
// and the attachments saved into sessions.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace vesk::daemon {

inline constexpr std::size_t max_attachment_bytes = 10 * 1024 * 1024;

// The modes of everything the daemon writes: its user's alone.
inline constexpr unsigned private_file_mode = 0600;
inline constexpr unsigned private_dir_mode = 0700;

// Creates `dir` (and what is missing above it) and gives it the private
// folder mode, also when it existed already.
Status ensure_private_dir(const std::filesystem::path& dir);
// Gives an existing file the private file mode.
Status make_private_file(const std::filesystem::path& path);
// Replaces `path` with `data` all at once (a private temporary file renamed
// over it), so that a reader never sees half of it.
Status write_private_file(const std::filesystem::path& path, std::string_view data);

// The cluster node id from the config, else one made once and kept in
// `data_dir`/node_id, so that it stays the same across restarts.
Result<std::string> stable_node_id(const DaemonConfig& config, const std::filesystem::path& data_dir);

// The last `count` lines of a text file (the daemon's log for get_daemon_log).
Result<std::vector<std::string>> tail_of_file(const std::filesystem::path& path, std::size_t count);

// Stores an attachment under `root`/<session>/ and gives its full path. Only
// the last component of `filename` is used; an existing file is never
// replaced (a numbered name is chosen instead).
Result<std::filesystem::path> save_attachment(const std::filesystem::path& root, const Uuid& session,
                                              std::string_view filename, std::string_view data);

}  // namespace vesk::daemon
