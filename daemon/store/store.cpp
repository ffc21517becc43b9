#include "daemon/store/store.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "daemon/store/sqlite.hpp"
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
    // 3: agent teams, their relayed messages and each member's inbox.
    "CREATE TABLE teams ("
    "  id TEXT PRIMARY KEY,"
    "  position INTEGER NOT NULL,"
    "  body TEXT NOT NULL);"
    "CREATE TABLE team_messages ("
    "  position INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  team_id TEXT NOT NULL,"
    "  body TEXT NOT NULL);"
    "CREATE INDEX team_messages_by_team ON team_messages (team_id, position);"
    "CREATE TABLE team_inbox ("
    "  team_id TEXT NOT NULL,"
    "  session_id TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  body TEXT NOT NULL,"
    "  PRIMARY KEY (team_id, session_id, seq))",
    // 4: agent sessions, their wire records and their end.
    "CREATE TABLE agent_sessions ("
    "  id TEXT PRIMARY KEY,"
    "  position INTEGER NOT NULL,"
    "  body TEXT NOT NULL,"
    "  ended INTEGER NOT NULL,"
    "  exit_code INTEGER)",
    // 5: chats, kept as their wire records.
    "CREATE TABLE chats ("
    "  id TEXT PRIMARY KEY,"
    "  position INTEGER NOT NULL,"
    "  body TEXT NOT NULL)",
    // 6: the records of the smaller domains, by kind.
    "CREATE TABLE records ("
    "  kind TEXT NOT NULL,"
    "  id TEXT NOT NULL,"
    "  position INTEGER NOT NULL,"
    "  body TEXT NOT NULL,"
    "  PRIMARY KEY (kind, id))",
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
        return put_record("INSERT INTO projects (id, position, body) "
                          "VALUES (?1, (SELECT COALESCE(MAX(position), 0) + 1 FROM projects), ?2) "
                          "ON CONFLICT(id) DO UPDATE SET body = excluded.body",
                          project.id, wire::to_json(project));
    }

    Result<bool> delete_project(const Uuid& id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(bool existed, delete_row("DELETE FROM projects WHERE id = ? RETURNING id", id.to_string()));
        VESK_TRY_STATUS(tx.commit());
        return existed;
    }

    Result<std::vector<wire::Task>> tasks() override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM tasks ORDER BY position"));
        return read_all<wire::Task>(q, "reading a stored task");
    }

    Status put_task(const wire::Task& task) override {
        return put_record("INSERT INTO tasks (id, position, body) "
                          "VALUES (?1, (SELECT COALESCE(MAX(position), 0) + 1 FROM tasks), ?2) "
                          "ON CONFLICT(id) DO UPDATE SET body = excluded.body",
                          task.id, wire::to_json(task));
    }

    Result<bool> delete_task(const Uuid& id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto runs, db_.prepare("DELETE FROM task_runs WHERE task_id = ?"));
        runs.bind(1, id.to_string());
        VESK_TRY_STATUS(runs.run());
        VESK_TRY(bool existed, delete_row("DELETE FROM tasks WHERE id = ? RETURNING id", id.to_string()));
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

    Result<std::vector<wire::Team>> teams() override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM teams ORDER BY position"));
        return read_all<wire::Team>(q, "reading a stored team");
    }

    Result<std::optional<wire::Team>> team(const Uuid& id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM teams WHERE id = ?"));
        q.bind(1, id.to_string());
        VESK_TRY(auto all, read_all<wire::Team>(q, "reading a stored team"));
        if (all.empty()) return std::optional<wire::Team>();
        return std::optional<wire::Team>(std::move(all.front()));
    }

    Status put_team(const wire::Team& team) override {
        return put_record("INSERT INTO teams (id, position, body) "
                          "VALUES (?1, (SELECT COALESCE(MAX(position), 0) + 1 FROM teams), ?2) "
                          "ON CONFLICT(id) DO UPDATE SET body = excluded.body",
                          team.id, wire::to_json(team));
    }

    Result<bool> delete_team(const Uuid& id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        auto key = id.to_string();
        VESK_TRY(bool existed, delete_row("DELETE FROM teams WHERE id = ? RETURNING id", key));
        for (const char* sql : {"DELETE FROM team_messages WHERE team_id = ?", "DELETE FROM team_inbox WHERE team_id = ?"}) {
            VESK_TRY(auto d, db_.prepare(sql));
            d.bind(1, key);
            VESK_TRY_STATUS(d.run());
        }
        VESK_TRY_STATUS(tx.commit());
        return existed;
    }

    Status add_team_message(const Uuid& team_id, const wire::TeamChatMessage& message) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare("INSERT INTO team_messages (team_id, body) VALUES (?1, ?2)"));
        q.bind(1, team_id.to_string()).bind(2, wire::to_json(message));
        VESK_TRY_STATUS(q.run());
        return tx.commit();
    }

    Result<std::vector<wire::TeamChatMessage>> team_messages(const Uuid& team_id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM team_messages WHERE team_id = ? ORDER BY position"));
        q.bind(1, team_id.to_string());
        return read_all<wire::TeamChatMessage>(q, "reading a stored team message");
    }

    Result<wire::InboxEntry> add_inbox_entry(const Uuid& team_id, const Uuid& session_id,
                                             wire::InboxEntry entry) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto last, db_.prepare(
                                "SELECT COALESCE(MAX(seq), 0) FROM team_inbox WHERE team_id = ?1 AND session_id = ?2"));
        last.bind(1, team_id.to_string()).bind(2, session_id.to_string());
        VESK_TRY(bool row, last.step());
        entry.seq = static_cast<std::uint64_t>(row ? last.integer(0) : 0) + 1;
        VESK_TRY(auto q, db_.prepare("INSERT INTO team_inbox (team_id, session_id, seq, body) VALUES (?1, ?2, ?3, ?4)"));
        q.bind(1, team_id.to_string())
            .bind(2, session_id.to_string())
            .bind(3, static_cast<std::int64_t>(entry.seq))
            .bind(4, wire::to_json(entry));
        VESK_TRY_STATUS(q.run());
        VESK_TRY_STATUS(tx.commit());
        return entry;
    }

    Result<std::vector<wire::InboxEntry>> inbox(const Uuid& team_id, const Uuid& session_id,
                                                std::uint64_t after_seq) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare(
                             "SELECT body FROM team_inbox WHERE team_id = ?1 AND session_id = ?2 AND seq > ?3 ORDER BY seq"));
        // Cursors past what SQLite's integers hold see nothing newer.
        auto after = static_cast<std::int64_t>(std::min<std::uint64_t>(after_seq, INT64_MAX));
        q.bind(1, team_id.to_string()).bind(2, session_id.to_string()).bind(3, after);
        return read_all<wire::InboxEntry>(q, "reading a stored inbox entry");
    }

    Result<std::vector<StoredAgentSession>> agent_sessions() override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body, ended, exit_code FROM agent_sessions ORDER BY position"));
        std::vector<StoredAgentSession> out;
        while (true) {
            VESK_TRY(bool row, q.step());
            if (!row) break;
            VESK_TRY(auto info, with_context(wire::read_json<wire::SessionInfo>(q.text(0)),
                                             [] { return "reading a stored agent session"; }));
            StoredAgentSession s{.info = std::move(info), .ended = q.integer(1) != 0};
            if (!q.is_null(2)) s.exit_code = static_cast<int>(q.integer(2));
            out.push_back(std::move(s));
        }
        return out;
    }

    Status put_agent_session(const StoredAgentSession& session) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare(
                             "INSERT INTO agent_sessions (id, position, body, ended, exit_code) "
                             "VALUES (?1, (SELECT COALESCE(MAX(position), 0) + 1 FROM agent_sessions), ?2, ?3, ?4) "
                             "ON CONFLICT(id) DO UPDATE SET body = excluded.body, ended = excluded.ended, "
                             "exit_code = excluded.exit_code"));
        q.bind(1, session.info.id.to_string()).bind(2, wire::to_json(session.info)).bind(3, std::int64_t{session.ended});
        if (session.exit_code) q.bind(4, std::int64_t{*session.exit_code});
        else q.bind_null(4);
        VESK_TRY_STATUS(q.run());
        return tx.commit();
    }

    Result<std::size_t> end_agent_sessions() override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare("UPDATE agent_sessions SET ended = 1 WHERE ended = 0 RETURNING id"));
        std::size_t count = 0;
        while (true) {
            VESK_TRY(bool row, q.step());
            if (!row) break;
            ++count;
        }
        VESK_TRY_STATUS(tx.commit());
        return count;
    }

    Result<bool> delete_agent_session(const Uuid& id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(bool existed, delete_row("DELETE FROM agent_sessions WHERE id = ? RETURNING id", id.to_string()));
        VESK_TRY_STATUS(tx.commit());
        return existed;
    }

    Result<std::vector<wire::ChatInfo>> chats() override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM chats ORDER BY position"));
        std::vector<wire::ChatInfo> out;
        while (true) {
            VESK_TRY(bool row, q.step());
            if (!row) break;
            VESK_TRY(auto chat, with_context(wire::read_json<wire::ChatInfo>(q.text(0)), [] { return "reading a stored chat"; }));
            out.push_back(std::move(chat));
        }
        return out;
    }

    Status put_chat(const wire::ChatInfo& chat) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare(
                             "INSERT INTO chats (id, position, body) "
                             "VALUES (?1, (SELECT COALESCE(MAX(position), 0) + 1 FROM chats), ?2) "
                             "ON CONFLICT(id) DO UPDATE SET body = excluded.body"));
        q.bind(1, chat.id.to_string()).bind(2, wire::to_json(chat));
        VESK_TRY_STATUS(q.run());
        return tx.commit();
    }

    Result<bool> delete_chat(const Uuid& id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(bool existed, delete_row("DELETE FROM chats WHERE id = ? RETURNING id", id.to_string()));
        VESK_TRY_STATUS(tx.commit());
        return existed;
    }

    Result<std::vector<std::string>> records(std::string_view kind) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM records WHERE kind = ? ORDER BY position"));
        q.bind(1, std::string(kind));
        std::vector<std::string> out;
        while (true) {
            VESK_TRY(bool row, q.step());
            if (!row) break;
            out.push_back(q.text(0));
        }
        return out;
    }

    Result<std::optional<std::string>> record(std::string_view kind, std::string_view id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto q, db_.prepare("SELECT body FROM records WHERE kind = ? AND id = ?"));
        q.bind(1, std::string(kind)).bind(2, std::string(id));
        VESK_TRY(bool row, q.step());
        if (!row) return std::optional<std::string>();
        return std::optional<std::string>(q.text(0));
    }

    Status put_record(std::string_view kind, std::string_view id, const std::string& body) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare(
                             "INSERT INTO records (kind, id, position, body) "
                             "VALUES (?1, ?2, (SELECT COALESCE(MAX(position), 0) + 1 FROM records), ?3) "
                             "ON CONFLICT(kind, id) DO UPDATE SET body = excluded.body"));
        q.bind(1, std::string(kind)).bind(2, std::string(id)).bind(3, body);
        VESK_TRY_STATUS(q.run());
        return tx.commit();
    }

    Result<bool> delete_record(std::string_view kind, std::string_view id) override {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare("DELETE FROM records WHERE kind = ? AND id = ? RETURNING id"));
        q.bind(1, std::string(kind)).bind(2, std::string(id));
        VESK_TRY(bool existed, q.step());
        VESK_TRY_STATUS(q.run());
        VESK_TRY_STATUS(tx.commit());
        return existed;
    }

private:
    // Runs one of our deletes of a row by its key (inside the caller's
    // transaction): whether there was one.
    Result<bool> delete_row(const char* sql, const std::string& key) {
        VESK_TRY(auto q, db_.prepare(sql));
        q.bind(1, key);
        VESK_TRY(bool existed, q.step());
        VESK_TRY_STATUS(q.run());
        return existed;
    }

    // Inserts or replaces one record by its id; `sql` is one of ours.
    Status put_record(const char* sql, const Uuid& id, const std::string& body) {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto tx, sqlite::Transaction::begin(db_));
        VESK_TRY(auto q, db_.prepare(sql));
        q.bind(1, id.to_string()).bind(2, body);
        VESK_TRY_STATUS(q.run());
        return tx.commit();
    }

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
