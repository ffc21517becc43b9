#include "daemon/store/sqlite.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace vesk::daemon::sqlite {
namespace {

// How long a writer waits for another connection's lock.
constexpr int busy_timeout_ms = 5000;

std::unexpected<Error> sqlite_error(sqlite3* db, std::string_view what) {
    return fail(fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
    if (bound_ && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        bound_ = sqlite_error(db_, "binding a parameter");
    }
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (bound_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) bound_ = sqlite_error(db_, "binding a parameter");
    return *this;
}

Statement& Statement::bind_optional(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    if (bound_ && sqlite3_bind_null(stmt_, index) != SQLITE_OK) bound_ = sqlite_error(db_, "binding a parameter");
    return *this;
}

Result<bool> Statement::step() {
    if (!bound_) return fail(bound_.error());
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_error(db_, "running a statement");
}

Status Statement::run() {
    VESK_TRY(bool row, step());
    (void)row;
    return {};
}

std::string Statement::text(int column) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<Database> Database::open(const std::filesystem::path& path) {
    // The file holds the daemon's state: its owner alone may read it. Made
    // before SQLite opens it so that it never exists with looser rights.
    mode_t old = ::umask(077);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    ::umask(old);
    if (rc != SQLITE_OK) {
        auto error = sqlite_error(db, fmt::format("opening {}", path.string()));
        sqlite3_close(db);
        return error;
    }
    ::chmod(path.c_str(), 0600);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    Database out(db);
    VESK_TRY_STATUS(out.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;"));
    return out;
}

Database::Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Database& Database::operator=(Database&& o) noexcept {
    std::swap(db_, o.db_);
    return *this;
}

Database::~Database() {
    if (db_) sqlite3_close(db_);
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        return sqlite_error(db_, "preparing a statement");
    }
    return Statement(db_, stmt);
}

Status Database::exec(std::string_view sql) {
    char* message = nullptr;
    std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string m = message ? message : "unknown error";
        sqlite3_free(message);
        return fail(fmt::format("running SQL: {}", m));
    }
    return {};
}

Result<Transaction> Transaction::begin(Database& db) {
    VESK_TRY_STATUS(db.exec("BEGIN IMMEDIATE"));
    return Transaction(db);
}

Transaction::~Transaction() {
    if (db_) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
    auto* db = std::exchange(db_, nullptr);
    if (auto ok = db->exec("COMMIT"); !ok) {
        (void)db->exec("ROLLBACK");
        return ok;
    }
    return {};
}

}  // namespace vesk::daemon::sqlite
