#pragma once

// A thin RAII layer over the SQLite C API: one connection, prepared statements, errors as
// exceptions that carry SQLite's own message.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace orvanta::sync::sqlite {

class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    // The primary result code (SQLITE_BUSY for every busy variant, ...).
    int primaryCode() const { return code_ & 0xff; }

private:
    int code_;
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);
    Statement(Statement&& other) noexcept
        : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    Statement& bind(int index, std::string_view text) { return bindText(index, text, true); }
    Statement& bind(int index, int64_t value);
    // Binds the text without copying it: it must stay alive until the statement has run, and
    // be bound again before the next run.
    Statement& bindBorrowed(int index, std::string_view text) {
        return bindText(index, text, false);
    }
    // Steps once: true while a row is available, false when done. Resets after the last row.
    bool step();
    // Runs a statement that returns no rows, then resets it for the next use.
    void run();
    void reset();

    std::string_view text(int column) const;
    int64_t integer(int column) const;

private:
    Statement& bindText(int index, std::string_view text, bool copied);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
public:
    Database() = default;
    // Opens (creating when missing) the database file.
    explicit Database(const std::string& path);
    Database(Database&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), walCommitted_(std::move(other.walCommitted_)) {}
    Database& operator=(Database&& other) noexcept;
    ~Database();

    explicit operator bool() const { return db_ != nullptr; }
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    int64_t pragmaInteger(std::string_view name);
    // Replaces the automatic checkpoints of a WAL database: `walCommitted` is told the WAL's
    // length in frames after each commit, on the committing thread, and checkpoints nothing. It
    // must not throw.
    void onWalCommitted(std::function<void(int frames)> walCommitted);
    // Copies into the database what it can of the WAL without waiting for any lock. Answers how
    // many frames of the WAL are in the database now, or none when another checkpoint was under
    // way.
    std::optional<int> checkpointPassive();
    // Frees the cache pages no statement holds; they are read again when needed.
    void releaseMemory() noexcept;
    void close();

private:
    sqlite3* db_ = nullptr;
    // Boxed: SQLite keeps its address, which must survive a move of the connection.
    std::unique_ptr<std::function<void(int)>> walCommitted_;
};

[[noreturn]] void fail(sqlite3* db, int code);

// The files SQLite keeps beside a database while it is open, or after a crash.
inline constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// Makes the database at `path` readable by its owner alone before it is opened: created with
// mode 0600 when missing (SQLite gives its companions the database's mode), and tightened, with
// any companions an earlier run left, when it exists. False when it cannot.
bool makeOwnerOnlyDatabaseFile(const std::string& path);

}  // namespace orvanta::sync::sqlite
