#include "sqlite_server_db.h"

#include <algorithm>
#include <charconv>

#include "base/owner_only.h"
#include "contracts/datetime.h"
#include "contracts/known_keys.h"
#include "sync/mutation.h"

namespace orvanta::devserver {

namespace key = contracts::key;
using sync::sqlite::Statement;

namespace {

// Whether the prepared statement `s`, bound, answers any row; it is left ready for its next use.
bool answersAny(Statement& s) {
    const bool any = s.step();
    s.reset();
    return any;
}

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    used INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    -- when the session's first token was issued; NULL in files from before it was kept
    session_started_at INTEGER
);
CREATE INDEX IF NOT EXISTS refresh_tokens_user ON refresh_tokens (user_id, session_id);
CREATE TABLE IF NOT EXISTS rows (
    seq INTEGER PRIMARY KEY,
    t TEXT NOT NULL,
    id TEXT NOT NULL,
    workspace_id TEXT,
    user_id TEXT,
    txid INTEGER NOT NULL,
    row TEXT NOT NULL,
    -- 1 when the row's readers may read its text as it stands (rowReadableWhole)
    whole INTEGER NOT NULL DEFAULT 0,
    UNIQUE (t, id)
);
CREATE INDEX IF NOT EXISTS rows_workspace ON rows (workspace_id, txid, t, id);
CREATE INDEX IF NOT EXISTS rows_user ON rows (user_id, txid, t, id);
-- Membership checks run on every call: without this they read every row of the user.
CREATE INDEX IF NOT EXISTS rows_owner ON rows (t, workspace_id, user_id);
CREATE TABLE IF NOT EXISTS mutations (
    mutation_id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    record TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS link_codes (
    code_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    nonce TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

std::string tableText(Table table) {
    return std::string(contracts::tableName(table));
}

void bindOptional(Statement& s, int index, const std::optional<std::string>& text) {
    if (text) s.bind(index, *text);
}

}  // namespace

SqliteServerDatabase::SqliteServerDatabase(const QString& dataDir) {
    // Sessions, password hashes and every workspace's rows: for the server's user alone.
    const std::string path = (dataDir + "/devserver.sqlite3").toStdString();
    if (!base::makeOwnerOnlyFolder(dataDir) || !sync::sqlite::makeOwnerOnlyDatabaseFile(path)) {
        throw std::runtime_error("cannot make " + dataDir.toStdString() +
                                 " and its database the owner's alone");
    }
    db_ = sync::sqlite::Database(path);
    // The admin command line may write while the server runs: wait for the other one's commit.
    db_.exec("PRAGMA busy_timeout = 5000");
    db_.exec("PRAGMA journal_mode = WAL");
    db_.exec("PRAGMA synchronous = FULL");
    // Pull pages read rows by the thousand, each from its own place in the file: mapped, the
    // file is read where it lies, without a system call and a copy for each of its pages.
    db_.exec("PRAGMA mmap_size = 1073741824");
    db_.exec(kSchema);
    addColumnIfMissing("refresh_tokens", "session_started_at", "INTEGER");
    noteWholeRows();
}

void SqliteServerDatabase::addColumnIfMissing(std::string_view table, std::string_view column,
                                              std::string_view definition) {
    Statement present = db_.prepare("SELECT count(*) FROM pragma_table_info(?) WHERE name = ?");
    present.bind(1, table).bind(2, column);
    present.step();
    const bool found = present.integer(0) > 0;
    present.reset();
    if (!found) {
        db_.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                 std::string(definition));
    }
}

void SqliteServerDatabase::noteWholeRows() {
    // A note that a row goes out whole holds for the columns readers could select when it was
    // made: rows noted by a program that hid other columns, or by none, are noted again.
    const std::string readable = readableColumns();
    if (meta("readable_columns") == readable) return;
    db_.exec("BEGIN IMMEDIATE");
    try {
        addColumnIfMissing("rows", "whole", "INTEGER NOT NULL DEFAULT 0");
        std::vector<std::pair<int64_t, bool>> notes;
        Statement rows = db_.prepare("SELECT seq, t, row FROM rows");
        while (rows.step()) {
            const auto table = contracts::tableFromName(rows.text(1));
            notes.emplace_back(
                rows.integer(0),
                table && contracts::rowReadableWhole(*table, parseStoredRow(rows.text(2)).view()));
        }
        Statement note = db_.prepare("UPDATE rows SET whole = ? WHERE seq = ?");
        for (const auto& [seq, whole] : notes) note.bind(1, int64_t{whole}).bind(2, seq).run();
        setMeta("readable_columns", readable);
        db_.exec("COMMIT");
    } catch (...) {
        db_.exec("ROLLBACK");
        throw;
    }
}

bool SqliteServerDatabase::write(const std::function<bool(int64_t txid)>& work) {
    const char* begin = inBatch_ ? "SAVEPOINT write" : "BEGIN IMMEDIATE";
    const char* commit = inBatch_ ? "RELEASE write" : "COMMIT";
    // Rolling back to a savepoint keeps it open: releasing it then ends it with nothing kept.
    const char* rollback = inBatch_ ? "ROLLBACK TO write; RELEASE write" : "ROLLBACK";
    db_.exec(begin);
    try {
        const int64_t txid = nextTxid();
        if (!work(txid)) {
            db_.exec(rollback);
            return false;
        }
        setMeta("next_txid", std::to_string(txid + 1));
        db_.exec(commit);
        return true;
    } catch (...) {
        db_.exec(rollback);
        throw;
    }
}

void SqliteServerDatabase::batch(const std::function<void()>& work) {
    db_.exec("BEGIN IMMEDIATE");
    inBatch_ = true;
    try {
        work();
        inBatch_ = false;
        db_.exec("COMMIT");
    } catch (...) {
        inBatch_ = false;
        db_.exec("ROLLBACK");
        throw;
    }
}

void SqliteServerDatabase::read(const std::function<void()>& work) {
    db_.exec("BEGIN");
    try {
        work();
        db_.exec("COMMIT");
    } catch (...) {
        db_.exec("ROLLBACK");
        throw;
    }
}

void SqliteServerDatabase::lockRows(std::vector<std::pair<Table, std::string>>) {
    // A batch holds the file's one write lock from its start.
}

int64_t SqliteServerDatabase::roundXmin() {
    return nextTxid();
}

int64_t SqliteServerDatabase::nextTxid() {
    const auto stored = meta("next_txid");
    int64_t value = 1;
    if (stored) std::from_chars(stored->data(), stored->data() + stored->size(), value);
    return value;
}

sync::sqlite::Statement& SqliteServerDatabase::prepared(std::string_view sql) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        std::string text(sql);
        Statement statement = db_.prepare(text);
        it = prepared_.emplace(std::move(text), std::move(statement)).first;
    }
    it->second.reset();  // from a read that ended early
    return it->second;
}

Row SqliteServerDatabase::row(Table table, std::string_view id) {
    Statement& s = prepared("SELECT row FROM rows WHERE t = ? AND id = ?");
    s.bind(1, tableText(table)).bind(2, id);
    Row found;
    if (s.step()) found = parseStoredRow(s.text(0));
    s.reset();
    return found;
}

void SqliteServerDatabase::putRow(Table table, const Row& row, int64_t txid) {
    Statement s = db_.prepare(
        "INSERT INTO rows (t, id, workspace_id, user_id, txid, row, whole) "
        "VALUES (?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (t, id) DO UPDATE SET workspace_id = excluded.workspace_id, "
        "user_id = excluded.user_id, txid = excluded.txid, row = excluded.row, "
        "whole = excluded.whole");
    s.bind(1, tableText(table)).bind(2, sync::rowIdText(row[key::id]));
    bindOptional(s, 3, rowWorkspace(table, row));
    bindOptional(s, 4, rowUser(table, row));
    s.bind(5, txid)
        .bind(6, contracts::toJsonText(row.view()))
        .bind(7, int64_t{contracts::rowReadableWhole(table, row.view())})
        .run();
}

void SqliteServerDatabase::forEachRow(Table table, const std::function<bool(const Row&)>& visit) {
    Statement s = db_.prepare("SELECT row FROM rows WHERE t = ? ORDER BY seq");
    s.bind(1, tableText(table));
    while (s.step()) {
        if (!visit(parseStoredRow(s.text(0)))) break;
    }
    s.reset();
}

Row SqliteServerDatabase::firstRunningEntry(std::string_view workspaceId, std::string_view userId) {
    Statement s = db_.prepare(
        "SELECT row FROM rows WHERE t = 'time_entries' AND workspace_id = ? AND user_id = ? "
        "AND json_extract(row, '$.end_at') IS NULL AND json_extract(row, '$.deleted_at') IS NULL");
    s.bind(1, workspaceId).bind(2, userId);
    // Chosen as every client chooses, so a start stops the same entry everywhere.
    Row found;
    while (s.step()) {
        Row row = parseStoredRow(s.text(0));
        if (!found || sync::runsFirst(row, found)) found = std::move(row);
    }
    s.reset();
    return found;
}

void SqliteServerDatabase::pullPage(const PullQuery& query,
                                    const std::function<void(const StoredChange&)>& visit) {
    std::string sql = "SELECT txid, t, id, row, whole FROM rows WHERE ";
    if (query.workspaceId) {
        sql += "workspace_id = ?1 AND t IN (" + quotedTableList(contracts::workspaceGroupTables()) +
               ") AND (t != 'time_entries' OR user_id = ?2)";
    } else {
        sql += "user_id = ?2 AND t IN (" + quotedTableList(contracts::userGroupTables()) + ")";
    }
    // A position at or past the cursor implies it. Said once, the index seeks straight to the
    // position; beside a separate txid bound it seeks by txid only and reads again every row of
    // the position's transaction before it, for every page of a large transaction.
    if (!query.after || query.after->txid < query.cursor) sql += " AND txid >= ?3";
    if (query.after) sql += " AND (txid, t, id) > (?4, ?5, ?6)";
    sql += " ORDER BY txid, t, id LIMIT ?7";

    Statement& s = prepared(sql);
    if (query.workspaceId) s.bind(1, *query.workspaceId);
    s.bind(2, query.userId).bind(3, query.cursor);
    if (query.after) {
        s.bind(4, query.after->txid)
            .bind(5, tableText(query.after->table))
            .bind(6, query.after->id);
    }
    s.bind(7, int64_t{query.limit} + 1);
    while (s.step()) {
        visit({s.integer(0), *contracts::tableFromName(s.text(1)), s.text(2), s.text(3),
               s.integer(4) != 0});
    }
}

std::optional<int64_t> SqliteServerDatabase::purgeTombstones(int64_t beforeMs) {
    const std::string before = contracts::formatUtc(beforeMs);
    Statement horizon = db_.prepare(
        "SELECT max(txid) FROM rows WHERE json_extract(row, '$.deleted_at') IS NOT NULL "
        "AND json_extract(row, '$.deleted_at') < ?");
    horizon.bind(1, before);
    std::optional<int64_t> greatest;
    if (horizon.step() && !horizon.text(0).empty()) greatest = horizon.integer(0);
    horizon.reset();
    if (!greatest) return std::nullopt;
    db_.prepare(
           "DELETE FROM rows WHERE json_extract(row, '$.deleted_at') IS NOT NULL "
           "AND json_extract(row, '$.deleted_at') < ?")
        .bind(1, before)
        .run();
    return greatest;
}

bool SqliteServerDatabase::hasRole(std::string_view workspaceId, std::string_view userId,
                                   std::initializer_list<std::string_view> roles) {
    Statement& s = prepared(
        "SELECT json_extract(row, '$.role') FROM rows WHERE t = 'memberships' AND workspace_id = ? "
        "AND user_id = ? AND json_extract(row, '$.status') = 'active' "
        "AND json_extract(row, '$.deleted_at') IS NULL");
    s.bind(1, workspaceId).bind(2, userId);
    bool held = false;
    while (!held && s.step()) {
        held = roles.size() == 0 || std::find(roles.begin(), roles.end(), s.text(0)) != roles.end();
    }
    s.reset();
    return held;
}

bool SqliteServerDatabase::sessionAlive(std::string_view userId, std::string_view sessionId) {
    // Asked at every call a session makes.
    Statement& s =
        prepared("SELECT 1 FROM refresh_tokens WHERE user_id = ? AND session_id = ? LIMIT 1");
    return answersAny(s.bind(1, userId).bind(2, sessionId));
}

std::optional<Account> SqliteServerDatabase::accountByEmail(std::string_view email) {
    return accountWhere("email", email);
}

std::optional<Account> SqliteServerDatabase::accountById(std::string_view id) {
    return accountWhere("id", id);
}

std::optional<Account> SqliteServerDatabase::accountWhere(std::string_view column,
                                                          std::string_view value) {
    Statement s = db_.prepare("SELECT id, email, password_hash FROM accounts WHERE " +
                              std::string(column) + " = ?");
    s.bind(1, value);
    std::optional<Account> found;
    if (s.step()) {
        found = Account{std::string(s.text(0)), std::string(s.text(1)), std::string(s.text(2))};
    }
    s.reset();
    return found;
}

void SqliteServerDatabase::setPasswordHash(std::string_view userId, std::string_view passwordHash) {
    db_.prepare("UPDATE accounts SET password_hash = ? WHERE id = ?")
        .bind(1, passwordHash)
        .bind(2, userId)
        .run();
}

void SqliteServerDatabase::addAccount(const Account& account) {
    db_.prepare("INSERT INTO accounts (id, email, password_hash) VALUES (?, ?, ?)")
        .bind(1, account.id)
        .bind(2, account.email)
        .bind(3, account.passwordHash)
        .run();
}

std::optional<ServerDatabase::AppliedMutation> SqliteServerDatabase::appliedMutation(
    std::string_view mutationId) {
    Statement s = db_.prepare("SELECT user_id, record FROM mutations WHERE mutation_id = ?");
    s.bind(1, mutationId);
    std::optional<AppliedMutation> found;
    if (s.step()) found = AppliedMutation{std::string(s.text(0)), contracts::parseJson(s.text(1))};
    s.reset();
    return found;
}

void SqliteServerDatabase::recordMutation(std::string_view mutationId, std::string_view userId,
                                          JsonView record) {
    db_.prepare("INSERT INTO mutations (mutation_id, user_id, record) VALUES (?, ?, ?)")
        .bind(1, mutationId)
        .bind(2, userId)
        .bind(3, contracts::toJsonText(record))
        .run();
}

void SqliteServerDatabase::addRefreshToken(const std::string& tokenHash, const std::string& userId,
                                           const std::string& sessionId, int64_t nowMs,
                                           int64_t sessionStartedAtMs) {
    db_.prepare(
           "INSERT INTO refresh_tokens (token_hash, user_id, session_id, created_at, "
           "session_started_at) VALUES (?, ?, ?, ?, ?)")
        .bind(1, tokenHash)
        .bind(2, userId)
        .bind(3, sessionId)
        .bind(4, nowMs)
        .bind(5, sessionStartedAtMs)
        .run();
}

bool SqliteServerDatabase::refreshTokenKnown(const std::string& tokenHash) {
    return answersAny(
        prepared("SELECT 1 FROM refresh_tokens WHERE token_hash = ?").bind(1, tokenHash));
}

std::optional<ServerDatabase::RefreshTokenUse> SqliteServerDatabase::useRefreshToken(
    const std::string& tokenHash) {
    Statement s = db_.prepare(
        "SELECT user_id, session_id, used, coalesce(session_started_at, created_at) "
        "FROM refresh_tokens WHERE token_hash = ?");
    s.bind(1, tokenHash);
    std::optional<RefreshTokenUse> found;
    if (s.step()) {
        found = RefreshTokenUse{std::string(s.text(0)), std::string(s.text(1)), s.integer(2) != 0,
                                s.integer(3)};
    }
    s.reset();
    if (found && !found->usedBefore) {
        db_.prepare("UPDATE refresh_tokens SET used = 1 WHERE token_hash = ?")
            .bind(1, tokenHash)
            .run();
    }
    return found;
}

void SqliteServerDatabase::revokeSessions(const std::string& userId,
                                          const std::optional<std::string>& only,
                                          const std::optional<std::string>& except) {
    Statement s = db_.prepare(
        "DELETE FROM refresh_tokens WHERE user_id = ?1 AND (?2 IS NULL OR session_id = ?2) "
        "AND (?3 IS NULL OR session_id != ?3)");
    s.bind(1, userId);
    bindOptional(s, 2, only);
    bindOptional(s, 3, except);
    s.run();
}

void SqliteServerDatabase::addLinkCode(const std::string& codeHash, const std::string& userId,
                                       const std::string& nonce, int64_t expiresAtMs) {
    db_.prepare(
           "INSERT INTO link_codes (code_hash, user_id, nonce, expires_at) VALUES (?, ?, ?, ?)")
        .bind(1, codeHash)
        .bind(2, userId)
        .bind(3, nonce)
        .bind(4, expiresAtMs)
        .run();
}

std::optional<std::string> SqliteServerDatabase::useLinkCode(const std::string& codeHash,
                                                             const std::string& nonce,
                                                             int64_t nowMs) {
    Statement s = db_.prepare(
        "UPDATE link_codes SET used = 1 WHERE code_hash = ? AND nonce = ? AND used = 0 "
        "AND expires_at > ? RETURNING user_id");
    s.bind(1, codeHash).bind(2, nonce).bind(3, nowMs);
    std::optional<std::string> user;
    if (s.step()) user = std::string(s.text(0));
    s.reset();
    return user;
}

bool SqliteServerDatabase::linkNonceUsed(const std::string& nonce) {
    return answersAny(
        prepared("SELECT 1 FROM link_codes WHERE nonce = ? AND used = 1 LIMIT 1").bind(1, nonce));
}

std::optional<std::string> SqliteServerDatabase::meta(const std::string& key) {
    Statement& s = prepared("SELECT value FROM meta WHERE key = ?");
    s.bind(1, key);
    std::optional<std::string> value;
    if (s.step()) value = std::string(s.text(0));
    s.reset();
    return value;
}

void SqliteServerDatabase::setMeta(const std::string& key, const std::string& value) {
    db_.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)")
        .bind(1, key)
        .bind(2, value)
        .run();
}

}  // namespace orvanta::devserver
