#include "daemon/store.hpp"

#include <mutex>

#include <fmt/format.h>

#include "daemon/sqlite.hpp"
#include "wire/codec.hpp"

namespace vesk::daemon {
namespace {

// Each step takes the schema from the version before it to its own index
// + 1; a database is brought up to date at open, each step in a transaction.
constexpr const char* migrations[] = {
    // 1: projects, kept as their wire records.
    "CREATE TABLE projects ("
    "  id TEXT PRIMARY KEY,"
    "  position INTEGER NOT NULL,"
    "  body TEXT NOT NULL)",
    // 2: scheduled tasks and their runs; a run's row number orders the runs.
    "CREATE TABLE tasks ("
    "  id TEXT PRIMARY KEY,"
    "  position INTEGER NOT NULL,"
    "  body TEXT NOT NULL);"
    "CREATE TABLE task_runs ("
    "  seq INTEGER PRIMARY KEY,"
    "  id TEXT NOT NULL UNIQUE,"
    "  task_id TEXT NOT NULL,"
    "  running INTEGER NOT NULL,"
    "  body TEXT NOT NULL);"
    "CREATE INDEX task_runs_by_task ON task_runs (task_id, seq);"
    "CREATE INDEX task_runs_running ON task_runs (running) WHERE running = 1",
};

Status migrate(sqlite::Database& db) {
    VESK_TRY(auto version_query, db.prepare("PRAGMA user_version"));
    VESK_TRY(bool row, version_query.step());
    std::int64_t version = row ? version_query.integer(0) : 0;
    constexpr auto latest = static_cast<std::int64_t>(std::size(migrations));
    if (version > latest) {
        return fail(fmt::format("the store has schema version {}, newer than this daemon's {}", version, latest));
    }
    for (auto v = version; v < latest; ++v) {
        VESK_TRY(auto tx, sqlite::Transaction::begin(db));
        VESK_TRY_STATUS(db.exec(migrations[v]));
        // PRAGMA takes no bound parameters; the number is this program's own.
        VESK_TRY_STATUS(db.exec(fmt::format("PRAGMA user_version = {}", v + 1)));
        VESK_TRY_STATUS(tx.commit());
    }
    return {};
}

class SqliteStore : public Store {
public:
    explicit SqliteStore(sqlite::Database db) : db_(std::move(db)) {}

    Result<std::vector<wire::Project>> projects() override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM projects ORDER BY position"));
        std::vector<wire::Project> out;
        while (true) {
            VESK_TRY(bool row, q.step());
            if (!row) break;
            VESK_TRY(auto p, read_project(q.text(0)));
            out.push_back(std::move(p));
        }
        return out;
    }

    Result<std::optional<wire::Project>> project(const Uuid& id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM projects WHERE id = ?"));
        q.bind(1, id.to_string());
        VESK_TRY(bool row, q.step());
        if (!row) return std::optional<wire::Project>();
        VESK_TRY(auto p, read_project(q.text(0)));
        return std::optional<wire::Project>(std::move(p));
    }

    Status put_project(const wire::Project& project) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare(
                             "INSERT INTO projects (id, position, body) "
                             "VALUES (?1, (SELECT COALESCE(MAX(position), 0) + 1 FROM projects), ?2) "
                             "ON CONFLICT(id) DO UPDATE SET body = excluded.body"));
        q.bind(1, project.id.to_string()).bind(2, wire::to_json(project));
        VESK_TRY_STATUS(q.run());
        return tx.commit();
    }

    Result<bool> delete_project(const Uuid& id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare("DELETE FROM projects WHERE id = ? RETURNING id"));
        q.bind(1, id.to_string());
        VESK_TRY(bool existed, q.step());
        VESK_TRY_STATUS(q.run());
        VESK_TRY_STATUS(tx.commit());
        return existed;
    }

    Result<std::vector<wire::Task>> tasks() override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM tasks ORDER BY position"));
        return read_all<wire::Task>(q, "reading a stored task");
    }

    Status put_task(const wire::Task& task) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare(
                             "INSERT INTO tasks (id, position, body) "
                             "VALUES (?1, (SELECT COALESCE(MAX(position), 0) + 1 FROM tasks), ?2) "
                             "ON CONFLICT(id) DO UPDATE SET body = excluded.body"));
        q.bind(1, task.id.to_string()).bind(2, wire::to_json(task));
        VESK_TRY_STATUS(q.run());
        return tx.commit();
    }

    Result<bool> delete_task(const Uuid& id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto runs, db_.prepare("DELETE FROM task_runs WHERE task_id = ?"));
        runs.bind(1, id.to_string());
        VESK_TRY_STATUS(runs.run());
        VESK_TRY(auto q, db_.prepare("DELETE FROM tasks WHERE id = ? RETURNING id"));
        q.bind(1, id.to_string());
        VESK_TRY(bool existed, q.step());
        VESK_TRY_STATUS(q.run());
        VESK_TRY_STATUS(tx.commit());
        return existed;
    }

    Result<std::vector<wire::TaskRun>> task_runs(const Uuid& task) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM task_runs WHERE task_id = ? ORDER BY seq DESC"));
        q.bind(1, task.to_string());
        return read_all<wire::TaskRun>(q, "reading a stored task run");
    }

    Result<std::vector<wire::TaskRun>> unfinished_task_runs() override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM task_runs WHERE running = 1 ORDER BY seq"));
        return read_all<wire::TaskRun>(q, "reading a stored task run");
    }

    Status put_task_run(const wire::TaskRun& run, std::size_t keep) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare(
                             "INSERT INTO task_runs (id, task_id, running, body) VALUES (?1, ?2, ?3, ?4) "
                             "ON CONFLICT(id) DO UPDATE SET running = excluded.running, body = excluded.body"));
        q.bind(1, run.id.to_string())
            .bind(2, run.task_id.to_string())
            .bind(3, std::int64_t{run.status == wire::TaskRunStatus::Running})
            .bind(4, wire::to_json(run));
        VESK_TRY_STATUS(q.run());
        VESK_TRY(auto prune, db_.prepare(
                                 "DELETE FROM task_runs WHERE task_id = ?1 AND seq NOT IN "
                                 "(SELECT seq FROM task_runs WHERE task_id = ?1 ORDER BY seq DESC LIMIT ?2)"));
        prune.bind(1, run.task_id.to_string()).bind(2, static_cast<std::int64_t>(keep));
        VESK_TRY_STATUS(prune.run());
        return tx.commit();
    }

    Status clear_task_runs(const Uuid& task) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare("DELETE FROM task_runs WHERE task_id = ?"));
        q.bind(1, task.to_string());
        VESK_TRY_STATUS(q.run());
        return tx.commit();
    }

private:
    template <class T>
    static Result<std::vector<T>> read_all(sqlite::Statement& q, const char* what) {
        std::vector<T> out;
        while (true) {
            VESK_TRY(bool row, q.step());
            if (!row) break;
            VESK_TRY(auto value, with_context(wire::read_json<T>(q.text(0)), [&] { return what; }));
            out.push_back(std::move(value));
        }
        return out;
    }

    static Result<wire::Project> read_project(const std::string& body) {
        return with_context(wire::read_json<wire::Project>(body), [] { return "reading a stored project"; });
    }

    std::mutex mutex_;
    sqlite::Database db_;
};

}  // namespace

Result<std::unique_ptr<Store>> open_sqlite_store(const std::filesystem::path& path) {
    auto opened = [&]() -> Result<std::unique_ptr<Store>> {
        VESK_TRY(auto db, sqlite::Database::open(path));
        VESK_TRY_STATUS(migrate(db));
        return std::make_unique<SqliteStore>(std::move(db));
    }();
    return with_context(std::move(opened), [&] { return fmt::format("opening the store {}", path.string()); });
}

}  // namespace vesk::daemon
