#include "sync/sqlite.h"

#include <QFile>

#include <sqlite3.h>

#include "base/owner_only.h"

#ifdef ORVANTA_SQLITE_FROM_ARCHIVE
// Each connection opens with SQLite's built-in extensions registered: full-text search 3 and
// 5, R*Tree, dbstat and sqlite_stmt, none of which this program makes a table of. Their entry
// points are defined here, in an object the linker takes before it reads SQLite's archive, so
// the archive's objects for them stay out of the program: 300 KB of code that every process
// would otherwise map and keep resident.
extern "C" {
int sqlite3Fts3Init(sqlite3*) {
    return SQLITE_OK;
}
int sqlite3Fts5Init(sqlite3*) {
    return SQLITE_OK;
}
int sqlite3RtreeInit(sqlite3*) {
    return SQLITE_OK;
}
int sqlite3DbstatRegister(sqlite3*) {
    return SQLITE_OK;
}
int sqlite3StmtVtabInit(sqlite3*) {
    return SQLITE_OK;
}
}
#endif

namespace orvanta::sync::sqlite {

void fail(sqlite3* db, int code) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    const int extended = db ? sqlite3_extended_errcode(db) : code;
    throw Error(extended ? extended : code, message);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const int rc =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bindText(int index, std::string_view text, bool copied) {
    const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                     copied ? SQLITE_TRANSIENT : SQLITE_STATIC);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

Statement& Statement::bind(int index, int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    sqlite3_reset(stmt_);
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc);
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data ? std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string_view();
}

int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

namespace {

// Before SQLite starts: by default each connection takes its first twenty cache pages in one
// block at its first read and keeps the block until it closes, 660 KB on our 32 KB pages, so
// `releaseMemory` could not give them back. Without it every page is its own allocation.
void configureOnce() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);  // too late once started: harmless
        return true;
    }();
    (void)configured;
}

}  // namespace

Database::Database(const std::string& path) {
    configureOnce();
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Error error(rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        sqlite3_close(db_);
        db_ = nullptr;
        throw error;
    }
    sqlite3_extended_result_codes(db_, 1);
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        walCommitted_ = std::move(other.walCommitted_);
    }
    return *this;
}

Database::~Database() {
    close();
}

void Database::exec(std::string_view sql) {
    const std::string statement(sql);
    const int rc = sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc);
}

int64_t Database::pragmaInteger(std::string_view name) {
    Statement statement = prepare("PRAGMA " + std::string(name));
    const int64_t value = statement.step() ? statement.integer(0) : 0;
    statement.reset();
    return value;
}

void Database::onWalCommitted(std::function<void(int frames)> walCommitted) {
    walCommitted_ = std::make_unique<std::function<void(int)>>(std::move(walCommitted));
    sqlite3_wal_hook(
        db_,
        [](void* hook, sqlite3*, const char*, int frames) {
            (*static_cast<std::function<void(int)>*>(hook))(frames);
            return SQLITE_OK;
        },
        walCommitted_.get());
}

std::optional<int> Database::checkpointPassive() {
    int walFrames = 0, copiedFrames = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &walFrames,
                                             &copiedFrames);
    if (rc == SQLITE_BUSY) return std::nullopt;
    if (rc != SQLITE_OK) fail(db_, rc);
    return copiedFrames;
}

void Database::releaseMemory() noexcept {
    if (db_) sqlite3_db_release_memory(db_);
}

void Database::close() {
    // Statements are finalised by their owners first; close_v2 defers if any are left.
    if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

bool makeOwnerOnlyDatabaseFile(const std::string& path) {
    const QString database = QString::fromStdString(path);
    if (!base::makeOwnerOnlyFile(database)) return false;
    for (const char* suffix : kCompanionSuffixes) {
        const QString companion = database + QLatin1String(suffix);
        if (QFile::exists(companion) &&
            !QFile::setPermissions(companion, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            return false;
        }
    }
    return true;
}

}  // namespace orvanta::sync::sqlite
