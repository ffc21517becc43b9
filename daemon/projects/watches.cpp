#include "daemon/projects/watches.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "util/log.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/server_message.hpp"
#include "util/threads.hpp"

namespace vesk::daemon {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

// A burst of changes is told once, after it has been quiet this long...
constexpr std::chrono::milliseconds quiet_period{150};
// ...or this long after its first change, whichever comes first.
constexpr std::chrono::milliseconds longest_delay{1000};
// Folders watched per project; deeper trees are watched in part.
constexpr std::size_t max_watched_dirs = 8192;
constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// Folders whose churn is not the user's files (git touches its own on
// every status, which would make a watching client ask for status again).
bool skipped(const fs::path& name) { return name == ".git" || name == "node_modules"; }

const auto& logger() {
    static auto l = log::get("veskd::watches");
    return l;
}

}  // namespace

struct FileWatches::Impl {
    struct Project {
        fs::path root;
        std::map<int, fs::path> dirs;  // watch descriptor -> folder
        std::map<ConnectionId, Sink> watchers;
        std::optional<clock::time_point> first_change, last_change;
    };

    int inotify = -1;
    int wake = -1;
    std::mutex mutex;
    std::map<Uuid, Project> projects;
    std::map<int, Uuid> owner;  // watch descriptor -> project
    bool stopping = false;
    std::thread thread;

    void add_tree(const Uuid& id, Project& p, const fs::path& dir) {
        std::error_code ec;
        std::vector<fs::path> todo{dir};
        while (!todo.empty() && p.dirs.size() < max_watched_dirs) {
            auto d = std::move(todo.back());
            todo.pop_back();
            int wd = ::inotify_add_watch(inotify, d.c_str(), watch_mask);
            if (wd < 0) continue;
            p.dirs[wd] = d;
            owner[wd] = id;
            for (fs::directory_iterator it(d, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (it->is_directory(ec) && !it->is_symlink(ec) && !skipped(it->path().filename())) {
                    todo.push_back(it->path());
                }
            }
        }
    }

    void drop(Project& p) {
        for (const auto& [wd, dir] : p.dirs) {
            ::inotify_rm_watch(inotify, wd);
            owner.erase(wd);
        }
        p.dirs.clear();
    }

    void on_events() {
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            auto n = ::read(inotify, buffer, sizeof buffer);
            if (n <= 0) return;
            std::lock_guard lock(mutex);
            for (char* at = buffer; at < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(at);
                at += sizeof(inotify_event) + e->len;
                auto o = owner.find(e->wd);
                if (o == owner.end()) continue;
                auto& p = projects[o->second];
                if (e->mask & IN_IGNORED) {
                    p.dirs.erase(e->wd);
                    owner.erase(o);
                    continue;
                }
                fs::path name = e->len ? fs::path(e->name) : fs::path();
                if (!name.empty() && skipped(name)) continue;
                if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
                    add_tree(o->second, p, p.dirs[e->wd] / name);
                }
                auto now = clock::now();
                if (!p.first_change) p.first_change = now;
                p.last_change = now;
            }
        }
    }

    // Tells the settled bursts; gives how long until the next may settle.
    int flush() {
        std::vector<std::pair<std::string, std::vector<Sink>>> due;
        int wait_ms = -1;
        {
            std::lock_guard lock(mutex);
            auto now = clock::now();
            for (auto& [id, p] : projects) {
                if (!p.first_change) continue;
                auto at = std::min(*p.last_change + quiet_period, *p.first_change + longest_delay);
                if (at <= now) {
                    p.first_change.reset();
                    p.last_change.reset();
                    std::vector<Sink> sinks;
                    for (const auto& [c, sink] : p.watchers) sinks.push_back(sink);
                    due.emplace_back(wire::write_server_message(wire::msg::ProjectFilesChanged{id}), std::move(sinks));
                } else {
                    auto ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
                    wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
                }
            }
        }
        for (const auto& [text, sinks] : due) {
            for (const auto& sink : sinks) sink(text);
        }
        return wait_ms;
    }

    void run() {
        int wait_ms = -1;
        while (true) {
            pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
            ::poll(fds, 2, wait_ms);
            if (fds[1].revents & POLLIN) {
                std::uint64_t v;
                (void)::read(wake, &v, sizeof v);
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            if (fds[0].revents & POLLIN) on_events();
            wait_ms = flush();
        }
    }
};

FileWatches::FileWatches() : impl_(std::make_unique<Impl>()) {
    impl_->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    impl_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->inotify < 0 || impl_->wake < 0) {
        logger()->error("file watches are off: {}", std::strerror(errno));
        return;
    }
    impl_->thread = std::thread([this] {
        run_to_end([this] { impl_->run(); },
                   [](std::string_view what) { logger()->error("file watches: the thread caught: {}", what); });
    });
}

FileWatches::~FileWatches() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    std::uint64_t one = 1;
    if (impl_->wake >= 0) (void)::write(impl_->wake, &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->inotify >= 0) ::close(impl_->inotify);
    if (impl_->wake >= 0) ::close(impl_->wake);
}

Status FileWatches::watch(const Uuid& project, const fs::path& root, const ConnectionId& connection, Sink sink) {
    if (impl_->inotify < 0) return fail("file watches are not available on this node");
    std::lock_guard lock(impl_->mutex);
    auto& p = impl_->projects[project];
    if (p.root != root) {
        impl_->drop(p);
        p.root = root;
    }
    if (p.dirs.empty()) impl_->add_tree(project, p, root);
    if (p.dirs.empty()) {
        impl_->projects.erase(project);
        return fail(fmt::format("cannot watch {}: {}", root.string(), std::strerror(errno)));
    }
    p.watchers[connection] = std::move(sink);
    return {};
}

void FileWatches::unwatch(const Uuid& project, const ConnectionId& connection) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->projects.find(project);
    if (it == impl_->projects.end()) return;
    it->second.watchers.erase(connection);
    if (it->second.watchers.empty()) {
        impl_->drop(it->second);
        impl_->projects.erase(it);
    }
}

void FileWatches::connection_closed(const ConnectionId& connection) {
    std::lock_guard lock(impl_->mutex);
    for (auto it = impl_->projects.begin(); it != impl_->projects.end();) {
        it->second.watchers.erase(connection);
        if (it->second.watchers.empty()) {
            impl_->drop(it->second);
            it = impl_->projects.erase(it);
        } else {
            ++it;
        }
    }
}

void FileWatches::forget(const Uuid& project) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->projects.find(project);
    if (it == impl_->projects.end()) return;
    impl_->drop(it->second);
    impl_->projects.erase(it);
}

}  // namespace vesk::daemon
