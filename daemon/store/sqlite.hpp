#pragma once
// A thin owner of a SQLite connection and its prepared statements. Values go
// in through bound parameters only; no SQL text is ever built from input.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vesk::daemon::sqlite {

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Statement(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQL's `?`.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bind_optional(int index, const std::optional<std::string>& text);
    Statement& bind_null(int index);

    // True while a row is available; false when done.
    Result<bool> step();
    // Runs a statement that returns no rows.
    Status run();

    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::int64_t integer(int column) const;
    bool is_null(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    Status bound_ = {};
};

class Database {
public:
    // Opens (creating when missing) the file, readable by its owner only.
    static Result<Database> open(const std::filesystem::path& path);
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();

    Result<Statement> prepare(std::string_view sql);
    // Fixed SQL of this program only (schema, pragmas, transactions).
    Status exec(std::string_view sql);

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// Commits on `commit()`; rolls back when left without it.
class Transaction {
public:
    static Result<Transaction> begin(Database& db);
    Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    ~Transaction();
    Status commit();

private:
    explicit Transaction(Database& db) : db_(&db) {}
    Database* db_;
};

}  // namespace vesk::daemon::sqlite
