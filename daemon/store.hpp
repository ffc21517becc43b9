#pragma once
// The daemon's durable state behind one small interface, so that a
// replicated engine can stand behind it when nodes form a cluster. The
// embedded default is one SQLite file in the daemon's data folder.
//
// Records are kept in their wire form; each write is one transaction.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/records/project.hpp"
#include "wire/records/task.hpp"

namespace vesk::daemon {

class Store {
public:
    virtual ~Store() = default;

    // In the order they were first stored.
    virtual Result<std::vector<wire::Project>> projects() = 0;
    virtual Result<std::optional<wire::Project>> project(const Uuid& id) = 0;
    // Inserts or replaces the record with this id.
    virtual Status put_project(const wire::Project& project) = 0;
    // False when there was none.
    virtual Result<bool> delete_project(const Uuid& id) = 0;

    // Scheduled tasks, in the order they were first stored.
    virtual Result<std::vector<wire::Task>> tasks() = 0;
    virtual Status put_task(const wire::Task& task) = 0;
    // The task and its runs; false when there was none.
    virtual Result<bool> delete_task(const Uuid& id) = 0;

    // A task's runs, newest first.
    virtual Result<std::vector<wire::TaskRun>> task_runs(const Uuid& task) = 0;
    // Runs still marked running (left so by a daemon that stopped short).
    virtual Result<std::vector<wire::TaskRun>> unfinished_task_runs() = 0;
    // Inserts or replaces the run with this id; of its task's runs only the
    // newest `keep` stay.
    virtual Status put_task_run(const wire::TaskRun& run, std::size_t keep) = 0;
    virtual Status clear_task_runs(const Uuid& task) = 0;
};

inline constexpr const char* store_file_name = "veskd.db";

// Opens (creating and migrating as needed) the store file at `path`.
Result<std::unique_ptr<Store>> open_sqlite_store(const std::filesystem::path& path);

}  // namespace vesk::daemon
