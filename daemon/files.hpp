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
