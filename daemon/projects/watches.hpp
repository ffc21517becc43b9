#pragma once
// Watches of project folders (inotify, on a thread of its own). A watched
// project's watchers hear `project_files_changed` once a burst of changes
// has settled; a watch ends with unwatch, with its connection, or with the
// project.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "daemon/sessions/sessions.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace vesk::daemon {

class FileWatches {
public:
    using Sink = std::function<void(const std::string& text)>;

    FileWatches();
    ~FileWatches();
    FileWatches(const FileWatches&) = delete;
    FileWatches& operator=(const FileWatches&) = delete;

    // Watching twice from one connection keeps one watch.
    Status watch(const Uuid& project, const std::filesystem::path& root, const ConnectionId& connection, Sink sink);
    void unwatch(const Uuid& project, const ConnectionId& connection);
    void connection_closed(const ConnectionId& connection);
    void forget(const Uuid& project);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::daemon
