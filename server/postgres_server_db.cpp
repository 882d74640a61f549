/*
 * Stores accounts, tokens, synced rows and applied mutations in PostgreSQL over one libpq
 * connection. Statements pass through run(), which prepares each distinct text once per session
 * and sends whatever defer() held back in the same round trip. Row and mutation writes gather in
 * memory, in pending_ while a write() is undecided and in staged_ once it stands, until flush()
 * turns them into one statement that travels with COMMIT. Within a transaction, reads of rows and
 * mutations look in those layers first, then in read_, which holds what the transaction already
 * fetched, and then in the database. Accounts, tokens and link codes bypass the layers.
 */
#include "postgres_server_db.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "contracts/datetime.h"
#include "contracts/known_keys.h"
#include "sync/mutation.h"

namespace orvanta::devserver {

namespace key = contracts::key;
using contracts::JsonArrayBuilder;

namespace {

// Text columns the keyset pull orders by compare as bytes, as every client and the SQLite store
// compare them, whatever the database's collation.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
    id text PRIMARY KEY,
    email text NOT NULL,
    password_hash text NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS accounts_email ON accounts (lower(email));
CREATE TABLE IF NOT EXISTS refresh_tokens (
    token_hash text PRIMARY KEY,
    user_id text NOT NULL,
    session_id text NOT NULL,
    used boolean NOT NULL DEFAULT false,
    created_at bigint NOT NULL,
    session_started_at bigint
);
CREATE INDEX IF NOT EXISTS refresh_tokens_user ON refresh_tokens (user_id, session_id);
CREATE TABLE IF NOT EXISTS rows (
    seq bigserial PRIMARY KEY,
    t text COLLATE "C" NOT NULL,
    id text COLLATE "C" NOT NULL,
    workspace_id text COLLATE "C",
    user_id text COLLATE "C",
    txid bigint NOT NULL,
    row text NOT NULL,
    whole boolean NOT NULL DEFAULT false,
    UNIQUE (t, id)
);
CREATE INDEX IF NOT EXISTS rows_workspace ON rows (workspace_id, txid, t, id);
CREATE INDEX IF NOT EXISTS rows_user ON rows (user_id, txid, t, id);
CREATE INDEX IF NOT EXISTS rows_owner ON rows (t, workspace_id, user_id);
-- A start stops the user's running entry: found among the few that run, not the many stopped.
CREATE INDEX IF NOT EXISTS rows_running ON rows (workspace_id, user_id)
    WHERE t = 'time_entries' AND (row::jsonb->>'end_at') IS NULL
    AND (row::jsonb->>'deleted_at') IS NULL;
CREATE TABLE IF NOT EXISTS mutations (
    mutation_id text PRIMARY KEY,
    user_id text NOT NULL,
    record text NOT NULL
);
CREATE TABLE IF NOT EXISTS link_codes (
    code_hash text PRIMARY KEY,
    user_id text NOT NULL,
    nonce text NOT NULL,
    expires_at bigint NOT NULL,
    used boolean NOT NULL DEFAULT false
);
CREATE INDEX IF NOT EXISTS link_codes_nonce ON link_codes (nonce);
CREATE TABLE IF NOT EXISTS meta (
    key text PRIMARY KEY,
    value text NOT NULL
);
)sql";

// A user's membership that grants anything.
constexpr const char* kActiveMembership =
    "(row::jsonb->>'status') = 'active' AND (row::jsonb->>'deleted_at') IS NULL";

// A time entry still running: what the partial index rows_running holds.
constexpr const char* kRunningEntry =
    "(row::jsonb->>'end_at') IS NULL AND (row::jsonb->>'deleted_at') IS NULL";

// Held while the schema is made or brought up to date, so one process of several does it.
constexpr const char* kMigrationLock = "4242001";

// Lenient on purpose of its callers' inputs, which are numbers printed by the server: text with no
// leading number, empty text and a number too large for 64 bits all give 0, since from_chars
// leaves value untouched then.
int64_t integerOf(std::string_view text) {
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string tableText(Table table) {
    return std::string(contracts::tableName(table));
}

// The C++ twin of kRunningEntry, applied to rows still in memory that the SQL condition cannot
// see. The two must change together, or a staged entry and a stored one would be judged
// differently.
bool stillRunning(const Row& row) {
    return row[key::end_at].isNull() && row[key::deleted_at].isNull();
}

}  // namespace

// Owns one PGresult and frees it once. Views returned by text() point into that result, so they
// are valid only while the Result they came from, or the one it was moved into, is alive.
class PostgresServerDatabase::Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    // A moved-from Result holds null here, and PQclear does nothing with null.
    ~Result() { PQclear(result_); }

    PGresult* result() const { return result_; }
    int rows() const { return PQntuples(result_); }
    // libpq returns empty text for an SQL NULL, which integer() would turn into 0, so a column
    // that can be NULL has to be checked here first.
    bool isNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
    std::string_view text(int row, int column) const {
        return {PQgetvalue(result_, row, column),
                static_cast<size_t>(PQgetlength(result_, row, column))};
    }
    int64_t integer(int row, int column) const { return integerOf(text(row, column)); }
    // Results are requested in text format, in which PostgreSQL writes a boolean as t or f.
    bool boolean(int row, int column) const { return text(row, column) == "t"; }

private:
    PGresult* result_;
};

// Connects, sets up the session and, unless the caller says the schema is ready, brings it up to
// date. Throws when the connection cannot be made.
PostgresServerDatabase::PostgresServerDatabase(const std::string& conninfo, bool schemaReady)
    : connection_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(connection_) != CONNECTION_OK) {
        // Copied before PQfinish, which frees the connection and the message with it. The
        // destructor does not run for a constructor that throws, so the connection is closed here.
        const std::string message = PQerrorMessage(connection_);
        PQfinish(connection_);
        throw std::runtime_error("cannot connect to PostgreSQL: " + message);
    }
    configureSession();
    if (!schemaReady) migrate();
}

// Settings belong to the session, so they are applied after the first connect and again after each
// reset.
void PostgresServerDatabase::configureSession() {
    // "relation already exists, skipping" at every start says nothing worth a line.
    run("SET client_min_messages = warning");
}

// Called only between transactions: a new session knows nothing of an open transaction, so
// resetting in the middle of one would let its remaining statements run without the earlier ones.
// Pipeline mode still being on means run() threw halfway through a pipeline, with answers left
// unread, and that is treated like a lost connection.
void PostgresServerDatabase::reconnectIfBroken() {
    if (PQstatus(connection_) == CONNECTION_OK && PQpipelineStatus(connection_) == PQ_PIPELINE_OFF)
        return;
    // The database restarted, failed over or ended this session: the request that found out
    // failed, and the next one gets a new session, whose statements are prepared anew.
    PQreset(connection_);
    // Prepared statements die with their session, so the names remembered here no longer exist on
    // the server. Deferred statements refer to those names and are dropped too.
    prepared_.clear();
    deferred_.clear();
    if (PQstatus(connection_) != CONNECTION_OK) {
        throw std::runtime_error("cannot reconnect to PostgreSQL: " +
                                 std::string(PQerrorMessage(connection_)));
    }
    configureSession();
}

PostgresServerDatabase::~PostgresServerDatabase() {
    PQfinish(connection_);
}

// Returns the server-side name for a statement's text, preparing it on first use. The text is the
// cache key, so callers pass values as parameters rather than building them into the SQL;
// otherwise each value would leave another prepared statement in the session.
const std::string& PostgresServerDatabase::prepared(const std::string& sql) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        // Names follow the size of the cache: the first text becomes s1, the next s2. Counting
        // restarts after a reconnect clears the cache, which cannot clash because the new session
        // has no statements.
        const std::string name = "s" + std::to_string(prepared_.size() + 1);
        // No parameter types are given, so the server infers them from the statement. That is why
        // some parameters carry a cast such as ::bigint in the SQL.
        Result made(PQprepare(connection_, name.c_str(), sql.c_str(), 0, nullptr));
        if (PQresultStatus(made.result()) != PGRES_COMMAND_OK) {
            throw std::runtime_error("PostgreSQL: " + std::string(PQerrorMessage(connection_)));
        }
        it = prepared_.emplace(sql, name).first;
    }
    return it->second;
}

// Holds a statement back until the next run(), which sends it first. Preparing still happens now,
// so a mistake in the SQL shows here, while a failure in executing it surfaces from that later
// run(). Its own rows are never handed to anyone.
void PostgresServerDatabase::defer(const std::string& sql, Params params) {
    deferred_.push_back({prepared(sql), std::move(params)});
}

// Executes one statement, with those deferred before it, and returns the result of this statement
// alone. Throws if any of them fails. With nothing deferred it is a plain prepared execution;
// otherwise a pipeline is used.
PostgresServerDatabase::Result PostgresServerDatabase::run(const std::string& sql,
                                                           const Params& params) {
    if (!inTransaction_) reconnectIfBroken();
    const std::string& name = prepared(sql);
    const auto values = [](const Params& params) {
        std::vector<const char*> values;
        values.reserve(params.size());
        // A null pointer is how libpq is told SQL NULL. The other pointers borrow from the
        // parameters, which must outlive the send call.
        for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
        return values;
    };
    const auto failed = [](const Result& result) {
        const ExecStatusType status = PQresultStatus(result.result());
        return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
    };
    if (deferred_.empty()) {
        const auto texts = values(params);
        Result result(PQexecPrepared(connection_, name.c_str(), static_cast<int>(texts.size()),
                                     texts.data(), nullptr, nullptr, 0));
        if (failed(result)) {
            throw std::runtime_error("PostgreSQL: " + std::string(PQerrorMessage(connection_)));
        }
        return result;
    }
    // The statements held back go first, with this one, in one pipeline: one round trip. The
    // server runs them in order and stops at the first that fails.
    std::vector<std::pair<std::string, Params>> sent = std::move(deferred_);
    deferred_.clear();
    // This statement goes last, and the reading loop relies on that: with BEGIN and a lock
    // statement deferred, sent holds three entries and the answer at index 2 is the one returned.
    sent.emplace_back(name, params);
    const auto broken = [this] {
        return std::runtime_error("PostgreSQL: " + std::string(PQerrorMessage(connection_)));
    };
    if (PQenterPipelineMode(connection_) != 1) throw broken();
    for (const auto& [statement, parameters] : sent) {
        const auto texts = values(parameters);
        if (PQsendQueryPrepared(connection_, statement.c_str(), static_cast<int>(texts.size()),
                                texts.data(), nullptr, nullptr, 0) != 1) {
            throw broken();
        }
    }
    // The sync marks the end of the pipeline. After an error the server skips everything up to
    // this point, then accepts statements again.
    if (PQpipelineSync(connection_) != 1) throw broken();
    std::optional<Result> last;
    std::string error;
    // Each statement's answers end with a null from PQgetResult, so the inner loop consumes
    // exactly one statement's answers per turn.
    for (size_t i = 0; i < sent.size(); ++i) {
        while (PGresult* answer = PQgetResult(connection_)) {
            Result result(answer);
            // Statements after a failed one are answered as aborted. They are skipped so that the
            // error reported is the one that caused the rest.
            if (PQresultStatus(answer) == PGRES_PIPELINE_ABORTED) continue;
            // Remembered rather than thrown at once: the remaining answers and the sync must be
            // read before the connection can leave pipeline mode, and only then can the caller
            // send ROLLBACK.
            if (failed(result) && error.empty()) error = PQresultErrorMessage(answer);
            if (i + 1 == sent.size()) last.emplace(std::move(result));
        }
        // With the connection gone there is no sync to wait for. Throwing leaves pipeline mode on,
        // which reconnectIfBroken() also recognises.
        if (PQstatus(connection_) != CONNECTION_OK) throw broken();
    }
    const Result sync(PQgetResult(connection_));
    if (PQresultStatus(sync.result()) != PGRES_PIPELINE_SYNC ||
        PQexitPipelineMode(connection_) != 1) {
        throw broken();
    }
    if (!error.empty()) throw std::runtime_error("PostgreSQL: " + error);
    if (!last) throw std::runtime_error("PostgreSQL: no answer");
    return std::move(*last);
}

// Creates what is missing and refreshes the whole column, one process at a time. The advisory lock
// belongs to the session, not to a transaction, so a rollback does not release it and both ways
// out must unlock it.
void PostgresServerDatabase::migrate() {
    run("SELECT pg_advisory_lock(" + std::string(kMigrationLock) + ")");
    try {
        // Goes through PQexec because a prepared statement can hold only one command. PQexec runs
        // the whole text as one implicit transaction, so a failure leaves none of the schema
        // changes behind.
        Result made(PQexec(connection_, kSchema));
        if (PQresultStatus(made.result()) != PGRES_COMMAND_OK) {
            throw std::runtime_error("PostgreSQL: " + std::string(PQerrorMessage(connection_)));
        }
        noteWholeRows();
    } catch (...) {
        run("SELECT pg_advisory_unlock(" + std::string(kMigrationLock) + ")");
        throw;
    }
    run("SELECT pg_advisory_unlock(" + std::string(kMigrationLock) + ")");
}

// Recomputes the stored whole flag of each row when the set of readable columns differs from the
// one noted in meta. The flags and the note change in one transaction, so an interrupted run
// leaves the old note and the next start does the work again.
void PostgresServerDatabase::noteWholeRows() {
    const std::string readable = readableColumns();
    if (meta("readable_columns") == readable) return;
    transaction("BEGIN", [&] {
        const Result rows = run("SELECT seq, t, row FROM rows");
        for (int i = 0; i < rows.rows(); ++i) {
            const auto table = contracts::tableFromName(rows.text(i, 1));
            // A table name this build does not know gives false.
            const bool whole = table && contracts::rowReadableWhole(
                                            *table, parseStoredRow(rows.text(i, 2)).view());
            // Only the flag changes. The row keeps its txid, so its place in the pull order stays
            // the same and clients are not sent it again.
            run("UPDATE rows SET whole = $1 WHERE seq = $2",
                {whole ? "true" : "false", std::string(rows.text(i, 0))});
        }
        setMeta("readable_columns", readable);
    });
}

// Runs work between begin and COMMIT, and on any exception rolls back, forgets the in-memory state
// and rethrows. BEGIN is only deferred, so opening a transaction costs no round trip of its own;
// whatever is deferred at the end goes out together with COMMIT.
void PostgresServerDatabase::transaction(const char* begin, const std::function<void()>& work) {
    reconnectIfBroken();
    // Sent with the transaction's first statement.
    defer(begin);
    // While this is set, run() does not try to reconnect and reads may be answered from read_.
    inTransaction_ = true;
    try {
        work();
        run("COMMIT");
    } catch (...) {
        inTransaction_ = false;
        txid_.reset();
        staged_ = {};
        pending_ = {};
        read_ = {};
        // If BEGIN is still the first statement held back, nothing reached the server, for
        // instance because preparing the first real statement failed, and there is nothing to roll
        // back. An empty list, or another statement in front, means BEGIN was sent. The lookup of
        // begin is a cache hit, as defer() prepared it above.
        const bool begun = deferred_.empty() || deferred_.front().first != prepared(begin);
        deferred_.clear();
        // A connection that broke has nothing to roll back; the error said why.
        if (begun && PQstatus(connection_) == CONNECTION_OK) run("ROLLBACK");
        throw;
    }
    inTransaction_ = false;
    // The transaction id and everything read were true for this transaction only; kept longer,
    // they would answer later reads with old data.
    txid_.reset();
    read_ = {};
}

// Runs work with the transaction's id and keeps its staged rows and mutations only if it returns
// true. Joins the transaction already open, or opens one. Refusal is undone in memory, without a
// savepoint; the transaction still commits, so a statement that work ran directly, such as the
// insert in addAccount(), stands whatever it returned.
bool PostgresServerDatabase::write(const std::function<bool(int64_t txid)>& work) {
    bool stood = false;
    const auto attempt = [&] {
        // Asked once per transaction: all writes of a batch share the id, and readAhead() may
        // already have fetched it.
        if (!txid_) txid_ = run("SELECT pg_current_xact_id()::text").integer(0, 0);
        inWrite_ = true;
        try {
            stood = work(*txid_);
        } catch (...) {
            inWrite_ = false;
            pending_ = {};
            throw;
        }
        inWrite_ = false;
        if (stood) {
            // Newer values replace those an earlier write staged. If in a batch the first and
            // third writes stand and the second returns false, staged_ ends up with the first and
            // third, and the second leaves nothing.
            for (auto& [at, row] : pending_.rows) staged_.rows.insert_or_assign(at, std::move(row));
            for (auto& [id, applied] : pending_.mutations) {
                staged_.mutations.insert_or_assign(id, std::move(applied));
            }
        }
        pending_ = {};
        if (!inBatch_) flush();
    };
    if (inTransaction_) {
        attempt();
    } else {
        transaction("BEGIN", attempt);
    }
    return stood;
}

// Runs several writes in one transaction and stores them with a single statement at the end.
// inBatch_ stops each write() from flushing by itself. An exception that leaves work discards the
// whole batch.
void PostgresServerDatabase::batch(const std::function<void()>& work) {
    transaction("BEGIN", [&] {
        inBatch_ = true;
        try {
            work();
        } catch (...) {
            inBatch_ = false;
            throw;
        }
        inBatch_ = false;
        flush();
    });
}

// Chooses the layer a change goes to: pending_ inside a write(), where it can still be refused,
// and staged_ elsewhere. Within a batch but outside a write(), the change waits for the flush at
// the batch's end.
void PostgresServerDatabase::stage(const std::function<void(Staged&)>& add) {
    add(inWrite_ ? pending_ : staged_);
    // Written on its own: sent at once, in a transaction of its own.
    if (!inTransaction_) transaction("BEGIN", [this] { flush(); });
}

// Takes one advisory lock per row, held until the transaction ends, and works for rows that do not
// exist yet, which a row lock could not cover. Ids that happen to share a hash share a lock, which
// costs only some waiting. Being deferred, it takes effect with the next run().
void PostgresServerDatabase::lockRows(std::vector<std::pair<Table, std::string>> rows) {
    JsonArrayBuilder keys;
    for (const auto& [table, id] : rows) keys.append(tableText(table) + '\n' + id);
    // Sorted, so two batches that share rows take them in the same order and never deadlock.
    // Sent with the reads that follow: the server takes the locks before it reads.
    defer(
        "SELECT pg_advisory_xact_lock(h) FROM (SELECT DISTINCT hashtextextended(k, 0) AS h "
        "FROM json_array_elements_text($1::json) AS k ORDER BY h) AS held",
        {contracts::toJsonText(keys.build().view())});
}

// Loads into read_ what a batch of mutations is about to ask for, so that row(),
// appliedMutation(), hasRole() and firstRunningEntry() are answered without a round trip each.
// Call it inside a transaction, since read_ is consulted only there and is emptied at its end.
void PostgresServerDatabase::readAhead(const std::vector<std::pair<Table, std::string>>& rows,
                                       const std::vector<std::string>& mutationIds,
                                       std::string_view userId) {
    JsonArrayBuilder keys;
    for (const auto& [table, id] : rows)
        keys.append(JsonArrayBuilder().append(tableText(table)).append(id).build());
    JsonArrayBuilder ids;
    for (const std::string& id : mutationIds) ids.append(id);
    // One answer of four kinds: the rows asked for and the workspaces the user belongs to,
    // the mutation ids already applied, the user's memberships, and the user's running
    // entries; and the transaction's id.
    const Result found =
        run("SELECT 'txid', '', '', pg_current_xact_id()::text "
            // Each key looked up by itself: joined as a set, the planner would rather scan
            // the table: the read-ahead took 9 ms over 2,000 rows that way, 0.4 ms this way.
            "UNION ALL SELECT 'row', r.t, r.id, r.row FROM json_array_elements($1::json) AS k "
            "CROSS JOIN LATERAL (SELECT t, id, row FROM rows WHERE t = k->>0 AND id = k->>1 "
            "LIMIT 1) AS r "
            // Apart, not joined by OR: each is a lookup of the (t, id) index.
            "UNION ALL SELECT 'row', t, id, row FROM rows WHERE t = 'workspaces' AND id IN "
            "(SELECT workspace_id FROM rows WHERE t = 'memberships' AND user_id = $3) "
            "UNION ALL SELECT 'mutation', a.mutation_id, a.user_id, a.record "
            "FROM json_array_elements_text($2::json) AS m(id) CROSS JOIN LATERAL "
            "(SELECT mutation_id, user_id, record FROM mutations WHERE mutation_id = m.id "
            "LIMIT 1) AS a "
            "UNION ALL SELECT 'membership', workspace_id, id, row FROM rows "
            "WHERE t = 'memberships' AND user_id = $3 AND " +
                std::string(kActiveMembership) +
                // A start stops the user's running entry of its workspace: each a lookup of
                // the index of running entries.
                " UNION ALL SELECT 'running', workspace_id, id, row FROM rows "
                "WHERE t = 'time_entries' AND workspace_id IN "
                "(SELECT workspace_id FROM rows WHERE t = 'memberships' AND user_id = $3) "
                "AND user_id = $3 AND " +
                kRunningEntry,
            {contracts::toJsonText(keys.build().view()), contracts::toJsonText(ids.build().view()),
             std::string(userId)});
    // What was asked for and not found is known absent.
    for (const auto& [table, id] : rows) read_.rows.try_emplace(RowKey{table, id});
    // An empty entry means asked and absent, which differs from no entry at all, where the reader
    // would query. Entries for what was found are overwritten below.
    for (const std::string& id : mutationIds) read_.mutations.try_emplace(id);
    std::map<std::string, std::vector<std::pair<std::string, Row>>> memberships;
    std::map<std::string, std::vector<std::pair<std::string, Row>>> running;
    for (const auto& [table, id] : rows) {
        // A workspace asked for by id gets a list even if the user has no membership in it, so
        // that hasRole() finds an empty answer instead of querying.
        if (table == Table::workspaces) memberships.try_emplace(id);
    }
    for (int i = 0; i < found.rows(); ++i) {
        const std::string_view kind = found.text(i, 0);
        if (kind == "txid") {
            // Saves write() its own query for the id.
            txid_ = found.integer(i, 3);
        } else if (kind == "row") {
            if (const auto table = contracts::tableFromName(found.text(i, 1))) {
                read_.rows.insert_or_assign(RowKey{*table, std::string(found.text(i, 2))},
                                            parseStoredRow(found.text(i, 3)));
                if (*table == Table::workspaces)
                    memberships.try_emplace(std::string(found.text(i, 2)));
            }
        } else if (kind == "mutation") {
            read_.mutations.insert_or_assign(
                std::string(found.text(i, 1)),
                AppliedMutation{std::string(found.text(i, 2)),
                                contracts::parseJson(found.text(i, 3))});
        } else if (kind == "membership") {
            memberships[std::string(found.text(i, 1))].emplace_back(
                found.text(i, 2), parseStoredRow(found.text(i, 3)));
        } else {
            running[std::string(found.text(i, 1))].emplace_back(found.text(i, 2),
                                                                parseStoredRow(found.text(i, 3)));
        }
    }
    // Runs before the loop over running, which it adds to. Say the user is active in w1 with
    // nothing running and w2 was asked for without a membership: memberships are recorded for w1
    // with one row and for w2 as empty, and running entries for w1 as empty. Nothing is recorded
    // about running entries in w2, so that question would still reach the database.
    for (auto& [workspace, held] : memberships) {
        // Every workspace the user is an active member of was looked in: none found is none.
        if (!held.empty()) running.try_emplace(workspace);
        read_.matches.insert_or_assign(
            matchKey(Table::memberships, kActiveMembership, workspace, userId), std::move(held));
    }
    for (auto& [workspace, entries] : running) {
        read_.matches.insert_or_assign(
            matchKey(Table::time_entries, kRunningEntry, workspace, userId), std::move(entries));
    }
}

// READ ONLY makes the server refuse any write attempted by work.
void PostgresServerDatabase::read(const std::function<void()>& work) {
    // One snapshot for every statement: the page's rows and its horizon agree.
    transaction("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", work);
}

// Fetches in one statement what a pull needs before its pages: the snapshot's xmin, the user's
// profile, the purge horizon and the active membership in the workspace. Without a workspace, $2
// is NULL, the comparison is never true and no membership comes back.
void PostgresServerDatabase::readAheadForPull(std::string_view userId,
                                              std::optional<std::string_view> workspaceId) {
    const Result found =
        run("SELECT 'xmin', pg_snapshot_xmin(pg_current_snapshot())::text, '', '' "
            "UNION ALL SELECT 'row', t, id, row FROM rows WHERE t = 'profiles' AND id = $1 "
            "UNION ALL SELECT 'meta', key, value, '' FROM meta WHERE key = 'purge_horizon' "
            "UNION ALL SELECT 'membership', workspace_id, id, row FROM rows "
            "WHERE t = 'memberships' AND user_id = $1 AND workspace_id = $2 AND " +
                std::string(kActiveMembership),
            {std::string(userId),
             workspaceId ? std::optional<std::string>(*workspaceId) : std::nullopt});
    // What was asked for and not found is known absent.
    read_.rows.try_emplace(RowKey{Table::profiles, std::string(userId)});
    read_.meta.try_emplace("purge_horizon");
    std::vector<std::pair<std::string, Row>> memberships;
    for (int i = 0; i < found.rows(); ++i) {
        const std::string_view kind = found.text(i, 0);
        if (kind == "xmin") {
            read_.roundXmin = found.integer(i, 1);
        } else if (kind == "row") {
            read_.rows.insert_or_assign(RowKey{Table::profiles, std::string(found.text(i, 2))},
                                        parseStoredRow(found.text(i, 3)));
        } else if (kind == "meta") {
            read_.meta.insert_or_assign(std::string(found.text(i, 1)),
                                        std::string(found.text(i, 2)));
        } else {
            memberships.emplace_back(found.text(i, 2), parseStoredRow(found.text(i, 3)));
        }
    }
    // Recorded even when empty, so a user who is not a member is refused without another query.
    // Without a workspace no question was asked, so nothing may be recorded.
    if (workspaceId) {
        read_.matches.insert_or_assign(
            matchKey(Table::memberships, kActiveMembership, *workspaceId, userId),
            std::move(memberships));
    }
}

// The lowest transaction id still running when the snapshot was taken. Each lower id has already
// committed or rolled back, so no further row can appear below it. A transaction with id 7 still
// open gives at most 7, even if 8 and 9 have committed.
int64_t PostgresServerDatabase::roundXmin() {
    if (!read_.roundXmin) {
        read_.roundXmin = run("SELECT pg_snapshot_xmin(pg_current_snapshot())::text").integer(0, 0);
    }
    return *read_.roundXmin;
}

// Turns the staged rows and mutations into one deferred statement and empties staged_. Nothing
// reaches the server until the next run(), normally COMMIT, so a conflict or other failure shows
// up there.
void PostgresServerDatabase::flush() {
    if (staged_.rows.empty() && staged_.mutations.empty()) return;
    JsonArrayBuilder rows;
    for (const auto& [at, stored] : staged_.rows) {
        const auto& [row, txid] = stored;
        const auto workspace = rowWorkspace(at.first, row);
        const auto user = rowUser(at.first, row);
        // The order of the appends is the contract with the SQL below, which reads them by
        // position from r->>0 to r->>6. A JSON null becomes SQL NULL for rows without a workspace
        // or user. The row itself is passed as a string, so the text column receives exactly that
        // text.
        rows.append(JsonArrayBuilder()
                        .append(tableText(at.first))
                        .append(at.second)
                        .append(workspace ? Json::string(*workspace) : Json())
                        .append(user ? Json::string(*user) : Json())
                        .append(Json(txid))
                        .append(contracts::toJsonText(row.view()))
                        .append(Json(contracts::rowReadableWhole(at.first, row.view())))
                        .build());
    }
    JsonArrayBuilder mutations;
    // Mutations have no ON CONFLICT clause: an id that is already stored fails the statement and
    // with it the transaction, so the same mutation cannot be applied twice. Rows do, and an
    // updated row keeps its seq and therefore its place in forEachRow().
    for (const auto& [id, applied] : staged_.mutations) {
        mutations.append(JsonArrayBuilder()
                             .append(id)
                             .append(applied.userId)
                             .append(contracts::toJsonText(applied.record.view()))
                             .build());
    }
    // Both kinds in one statement, sent with the commit: one round trip, whatever the batch
    // wrote.
    defer(
        "WITH stored AS (INSERT INTO rows (t, id, workspace_id, user_id, txid, row, whole) "
        "SELECT r->>0, r->>1, r->>2, r->>3, (r->>4)::bigint, r->>5, (r->>6)::boolean "
        "FROM json_array_elements($1::json) AS r "
        "ON CONFLICT (t, id) DO UPDATE SET workspace_id = excluded.workspace_id, "
        "user_id = excluded.user_id, txid = excluded.txid, row = excluded.row, "
        "whole = excluded.whole RETURNING 1), "
        "applied AS (INSERT INTO mutations (mutation_id, user_id, record) "
        "SELECT m->>0, m->>1, m->>2 FROM json_array_elements($2::json) AS m RETURNING 1) "
        "SELECT (SELECT count(*) FROM stored), (SELECT count(*) FROM applied)",
        {contracts::toJsonText(rows.build().view()),
         contracts::toJsonText(mutations.build().view())});
    staged_ = {};
}

// Finds the newest unsent version of a row, looking in pending_ before staged_. The pointer leads
// into the layer, so it lasts only until that entry is removed; callers also compare it to learn
// whether an entry is the newest.
const std::pair<Row, int64_t>* PostgresServerDatabase::stagedRow(Table table,
                                                                 std::string_view id) const {
    const RowKey at{table, std::string(id)};
    for (const Staged* layer : {&pending_, &staged_}) {
        if (auto it = layer->rows.find(at); it != layer->rows.end()) return &it->second;
    }
    return nullptr;
}

// Returns the row as this transaction sees it, or an empty Row if there is none.
Row PostgresServerDatabase::row(Table table, std::string_view id) {
    if (const auto* staged = stagedRow(table, id)) return staged->first;
    RowKey at{table, std::string(id)};
    if (inTransaction_) {
        if (auto it = read_.rows.find(at); it != read_.rows.end()) return it->second;
    }
    const Result found =
        run("SELECT row FROM rows WHERE t = $1 AND id = $2", {tableText(table), at.second});
    Row row = found.rows() > 0 ? parseStoredRow(found.text(0, 0)) : Row();
    // An absent row is remembered too, as an empty Row, so asking again costs nothing.
    if (inTransaction_) read_.rows.emplace(std::move(at), row);
    return row;
}

// Staged under the id inside the row itself; a second put of the same row in the same layer
// replaces the first. The map therefore holds each row once, which flush() needs, because one
// INSERT with ON CONFLICT DO UPDATE may not touch a row twice.
void PostgresServerDatabase::putRow(Table table, const Row& row, int64_t txid) {
    stage([&](Staged& into) {
        into.rows.insert_or_assign(RowKey{table, sync::rowIdText(row[key::id])},
                                   std::pair{row, txid});
    });
}

// Visits stored rows in order of first insertion, each replaced by its staged version if it has
// one, then the rows that exist only in memory. Stops as soon as visit returns false.
void PostgresServerDatabase::forEachRow(Table table, const std::function<bool(const Row&)>& visit) {
    const Result rows =
        run("SELECT id, row FROM rows WHERE t = $1 ORDER BY seq", {tableText(table)});
    std::vector<std::string> seen;
    for (int i = 0; i < rows.rows(); ++i) {
        const auto* staged = stagedRow(table, rows.text(i, 0));
        // Only ids with a staged version need noting, because the second pass walks the layers
        // alone and would otherwise visit these again.
        if (staged) seen.emplace_back(rows.text(i, 0));
        if (!visit(staged ? staged->first : parseStoredRow(rows.text(i, 1)))) return;
    }
    // Rows new in this transaction come after those stored.
    for (const Staged* layer : {&staged_, &pending_}) {
        for (const auto& [at, stored] : layer->rows) {
            if (at.first != table || std::find(seen.begin(), seen.end(), at.second) != seen.end())
                continue;
            // A row present in both layers is visited once, in its pending_ version.
            if (stagedRow(table, at.second) != &stored) continue;  // a newer write of it follows
            seen.push_back(at.second);
            if (!visit(stored.first)) return;
        }
    }
}

// Finds a user's rows in a workspace that meet a condition, given twice: filter as SQL for stored
// rows, matches as code for staged ones. Both must mean the same. The filter becomes part of the
// statement's text, so it has to be one of the constants above and never a value from a request.
std::vector<Row> PostgresServerDatabase::rowsOf(Table table, std::string_view workspaceId,
                                                std::string_view userId, const char* filter,
                                                const std::function<bool(const Row&)>& matches) {
    std::vector<Row> found;
    // Kept only for the transaction that read them: outside one, nothing holds them still.
    const std::string asked = matchKey(table, filter, workspaceId, userId);
    const std::vector<std::pair<std::string, Row>>* stored = nullptr;
    if (inTransaction_) {
        if (auto it = read_.matches.find(asked); it != read_.matches.end()) stored = &it->second;
    }
    // Declared outside the block because stored may point to it until the function returns.
    std::vector<std::pair<std::string, Row>> fresh;
    if (!stored) {
        // The table's name in the text (one of the schema's own words), so a partial index
        // whose condition names it can serve the statement.
        const Result result = run("SELECT id, row FROM rows WHERE t = '" + tableText(table) +
                                      "' AND workspace_id = $1 AND user_id = $2 AND " + filter,
                                  {std::string(workspaceId), std::string(userId)});
        for (int i = 0; i < result.rows(); ++i) {
            fresh.emplace_back(result.text(i, 0), parseStoredRow(result.text(i, 1)));
        }
        // Inside a transaction the answer moves into read_, even when empty, and later calls reuse
        // it. Staged rows are left out of it and merged anew on each call.
        stored = inTransaction_
                     ? &read_.matches.insert_or_assign(asked, std::move(fresh)).first->second
                     : &fresh;
    }
    // A stored row with a staged version is dropped whatever that version says, and the loop below
    // judges the new one. For a running entry just stopped in this transaction, the stored copy
    // still matches but is skipped, and the staged copy fails stillRunning, so it is not returned.
    for (const auto& [id, row] : *stored) {
        if (!stagedRow(table, id)) found.push_back(row);
    }
    for (const Staged* layer : {&staged_, &pending_}) {
        for (const auto& [at, stored] : layer->rows) {
            const Row& row = stored.first;
            if (at.first == table && stagedRow(table, at.second) == &stored &&
                rowWorkspace(table, row) == workspaceId && rowUser(table, row) == userId &&
                matches(row)) {
                found.push_back(row);
            }
        }
    }
    return found;
}

// Names one question for the cache in read_.matches. The read-ahead methods and rowsOf() must
// build it from the same filter text, or the prepared answer is never found.
std::string PostgresServerDatabase::matchKey(Table table, const char* filter,
                                             std::string_view workspaceId,
                                             std::string_view userId) {
    return tableText(table) + '\n' + filter + '\n' + std::string(workspaceId) + '\n' +
           std::string(userId);
}

// Picks from the user's running entries the one sync::runsFirst puts ahead of the others; the
// result is an empty Row if none runs.
Row PostgresServerDatabase::firstRunningEntry(std::string_view workspaceId,
                                              std::string_view userId) {
    Row first;
    for (Row& row : rowsOf(Table::time_entries, workspaceId, userId, kRunningEntry, stillRunning)) {
        if (!first || sync::runsFirst(row, first)) first = std::move(row);
    }
    return first;
}

// True if the user holds an active membership in the workspace with one of the roles. An empty
// list of roles accepts any active membership.
bool PostgresServerDatabase::hasRole(std::string_view workspaceId, std::string_view userId,
                                     std::initializer_list<std::string_view> roles) {
    // The C++ twin of kActiveMembership, used for memberships staged in this transaction; keep the
    // two in step.
    const auto active = [](const Row& row) {
        return row[key::status].asString() == "active" && row[key::deleted_at].isNull();
    };
    const std::vector<Row> memberships =
        rowsOf(Table::memberships, workspaceId, userId, kActiveMembership, active);
    return std::any_of(memberships.begin(), memberships.end(), [&](const Row& membership) {
        return roles.size() == 0 || std::find(roles.begin(), roles.end(),
                                              membership[key::role].asString()) != roles.end();
    });
}

// Visits one page of changes in (txid, t, id) order, either of a workspace or of the user's own
// tables. It reads the table directly and does not merge staged rows.
void PostgresServerDatabase::pullPage(const PullQuery& query,
                                      const std::function<void(const StoredChange&)>& visit) {
    Params params{query.userId};
    // Adds a value and returns its placeholder. The user id is already $1, so the first call gives
    // $2. As each call names the value it has just added, the order in which the calls within one
    // expression are evaluated does not matter.
    const auto param = [&params](std::string value) {
        params.push_back(std::move(value));
        return "$" + std::to_string(params.size());
    };
    std::string sql = "SELECT txid, t, id, row, whole FROM rows WHERE ";
    if (query.workspaceId) {
        // Members see the workspace's shared tables, but of its time entries only their own.
        sql += "workspace_id = " + param(*query.workspaceId) + " AND t IN (" +
               quotedTableList(contracts::workspaceGroupTables()) +
               ") AND (t != 'time_entries' OR user_id = $1)";
    } else {
        sql += "user_id = $1 AND t IN (" + quotedTableList(contracts::userGroupTables()) + ")";
    }
    // As in every store: a position at or past the cursor implies it, and said once the index
    // seeks straight to the position.
    if (!query.after || query.after->txid < query.cursor) {
        sql += " AND txid >= " + param(std::to_string(query.cursor)) + "::bigint";
    }
    // Continues after the last row seen, even in the middle of a transaction's rows: past (12, t,
    // b) come the later ids of t in 12, then later tables, then 13. With a cursor of 10 this
    // comparison suffices; with a cursor of 15 the txid condition above is added.
    if (query.after) {
        sql += " AND (txid, t, id) > (" + param(std::to_string(query.after->txid)) + "::bigint, " +
               param(tableText(query.after->table)) + ", " + param(query.after->id) + ")";
    }
    // Asks for one row more than the limit, and visit receives that one too, so its presence tells
    // that the page is not the last. The sum is done in 64 bits, so the largest limit cannot
    // overflow.
    sql += " ORDER BY txid, t, id LIMIT " + param(std::to_string(int64_t{query.limit} + 1)) +
           "::bigint";
    // The page is one range of the stream's index, read in its order. Without statistics (a
    // table just loaded) the planner would rather sort the whole stream for every page.
    defer("SET LOCAL enable_sort = off");
    const Result rows = run(sql, params);
    for (int i = 0; i < rows.rows(); ++i) {
        // Rows are handed over as stored text, unparsed. The table name can be dereferenced
        // because the statement admits only names from the table lists.
        visit({rows.integer(i, 0), *contracts::tableFromName(rows.text(i, 1)), rows.text(i, 2),
               rows.text(i, 3), rows.boolean(i, 4)});
    }
}

// Deletes rows marked deleted before the given time and returns the highest txid among them:
// removing rows with txids 5 and 9 gives 9. Times are compared as text, which is right only while
// deleted_at has the same layout as formatUtc() produces.
std::optional<int64_t> PostgresServerDatabase::purgeTombstones(int64_t beforeMs) {
    const Result purged =
        run("WITH gone AS (DELETE FROM rows WHERE (row::jsonb->>'deleted_at') IS NOT NULL "
            "AND (row::jsonb->>'deleted_at') < $1 RETURNING txid) SELECT max(txid) FROM gone",
            {contracts::formatUtc(beforeMs)});
    // max() over no rows is a single NULL, so there is always one row to read, and NULL means
    // nothing was purged.
    if (purged.isNull(0, 0)) return std::nullopt;
    return purged.integer(0, 0);
}

// A session lives as long as it has a token row, used or not. revokeSessions() ends it by deleting
// those rows.
bool PostgresServerDatabase::sessionAlive(std::string_view userId, std::string_view sessionId) {
    return run("SELECT 1 FROM refresh_tokens WHERE user_id = $1 AND session_id = $2 LIMIT 1",
               {std::string(userId), std::string(sessionId)})
               .rows() > 0;
}

// Both sides are lowered, which matches the unique index on lower(email): one account at most is
// found, and the index serves the lookup. The email returned keeps its stored spelling.
std::optional<Account> PostgresServerDatabase::accountByEmail(std::string_view email) {
    const Result found =
        run("SELECT id, email, password_hash FROM accounts WHERE lower(email) = lower($1)",
            {std::string(email)});
    if (found.rows() == 0) return std::nullopt;
    return Account{std::string(found.text(0, 0)), std::string(found.text(0, 1)),
                   std::string(found.text(0, 2))};
}

std::optional<Account> PostgresServerDatabase::accountById(std::string_view id) {
    const Result found =
        run("SELECT id, email, password_hash FROM accounts WHERE id = $1", {std::string(id)});
    if (found.rows() == 0) return std::nullopt;
    return Account{std::string(found.text(0, 0)), std::string(found.text(0, 1)),
                   std::string(found.text(0, 2))};
}

// A taken id, or an email that differs from an existing one only in case, breaks a unique index
// and makes run() throw.
void PostgresServerDatabase::addAccount(const Account& account) {
    run("INSERT INTO accounts (id, email, password_hash) VALUES ($1, $2, $3)",
        {account.id, account.email, account.passwordHash});
}

// An unknown user id changes no row and raises no error.
void PostgresServerDatabase::setPasswordHash(std::string_view userId,
                                             std::string_view passwordHash) {
    run("UPDATE accounts SET password_hash = $1 WHERE id = $2",
        {std::string(passwordHash), std::string(userId)});
}

// Looks where row() looks, in the same order, so a mutation repeated within one batch is found
// before anything is stored. An empty entry left by readAhead() returns as not applied without a
// query.
std::optional<ServerDatabase::AppliedMutation> PostgresServerDatabase::appliedMutation(
    std::string_view mutationId) {
    for (const Staged* layer : {&pending_, &staged_}) {
        if (auto it = layer->mutations.find(mutationId); it != layer->mutations.end()) {
            return it->second;
        }
    }
    if (inTransaction_) {
        if (auto it = read_.mutations.find(mutationId); it != read_.mutations.end()) {
            return it->second;
        }
    }
    const Result found = run("SELECT user_id, record FROM mutations WHERE mutation_id = $1",
                             {std::string(mutationId)});
    if (found.rows() == 0) return std::nullopt;
    return AppliedMutation{std::string(found.text(0, 0)), contracts::parseJson(found.text(0, 1))};
}

// Staged beside the rows the mutation wrote, so both are stored by one statement or dropped
// together when write() is refused.
void PostgresServerDatabase::recordMutation(std::string_view mutationId, std::string_view userId,
                                            JsonView record) {
    stage([&](Staged& into) {
        into.mutations.insert_or_assign(std::string(mutationId),
                                        AppliedMutation{std::string(userId), Json(record)});
    });
}

void PostgresServerDatabase::addRefreshToken(const std::string& tokenHash,
                                             const std::string& userId,
                                             const std::string& sessionId, int64_t nowMs,
                                             int64_t sessionStartedAtMs) {
    run("INSERT INTO refresh_tokens (token_hash, user_id, session_id, created_at, "
        "session_started_at) VALUES ($1, $2, $3, $4::bigint, $5::bigint)",
        {tokenHash, userId, sessionId, std::to_string(nowMs), std::to_string(sessionStartedAtMs)});
}

// Also true for a token that has been used, as using it only sets a flag.
bool PostgresServerDatabase::refreshTokenKnown(const std::string& tokenHash) {
    return run("SELECT 1 FROM refresh_tokens WHERE token_hash = $1", {tokenHash}).rows() > 0;
}

// Marks a token used and reports whether it already was; an unknown token gives nullopt. Needs an
// open transaction: without one each statement commits by itself, and the lock would be gone
// before the UPDATE.
std::optional<ServerDatabase::RefreshTokenUse> PostgresServerDatabase::useRefreshToken(
    const std::string& tokenHash) {
    // Locked until the caller's transaction ends: a second use waits, then finds it used.
    const Result found =
        run("SELECT user_id, session_id, used, coalesce(session_started_at, created_at) "
            "FROM refresh_tokens WHERE token_hash = $1 FOR UPDATE",
            {tokenHash});
    if (found.rows() == 0) return std::nullopt;
    RefreshTokenUse use{std::string(found.text(0, 0)), std::string(found.text(0, 1)),
                        found.boolean(0, 2), found.integer(0, 3)};
    if (!use.usedBefore)
        run("UPDATE refresh_tokens SET used = true WHERE token_hash = $1", {tokenHash});
    return use;
}

// Deletes a user's tokens. With neither option all sessions end; with only set to s1 just s1 ends;
// with except set to s1 all others end. An unset option arrives as NULL and switches its condition
// off. The ::text casts give the parameters a type where IS NULL alone offers none.
void PostgresServerDatabase::revokeSessions(const std::string& userId,
                                            const std::optional<std::string>& only,
                                            const std::optional<std::string>& except) {
    run("DELETE FROM refresh_tokens WHERE user_id = $1 "
        "AND ($2::text IS NULL OR session_id = $2) AND ($3::text IS NULL OR session_id != $3)",
        {userId, only, except});
}

void PostgresServerDatabase::addLinkCode(const std::string& codeHash, const std::string& userId,
                                         const std::string& nonce, int64_t expiresAtMs) {
    run("INSERT INTO link_codes (code_hash, user_id, nonce, expires_at) "
        "VALUES ($1, $2, $3, $4::bigint)",
        {codeHash, userId, nonce, std::to_string(expiresAtMs)});
}

// Checks and marks the code in one UPDATE, so of two simultaneous uses the second waits for the
// row, finds it used and gets nothing. A code that is unknown, used, expired or paired with
// another nonce gives the same nullopt. A code whose expiry equals nowMs has expired.
std::optional<std::string> PostgresServerDatabase::useLinkCode(const std::string& codeHash,
                                                               const std::string& nonce,
                                                               int64_t nowMs) {
    const Result used =
        run("UPDATE link_codes SET used = true WHERE code_hash = $1 AND nonce = $2 AND NOT used "
            "AND expires_at > $3::bigint RETURNING user_id",
            {codeHash, nonce, std::to_string(nowMs)});
    if (used.rows() == 0) return std::nullopt;
    return std::string(used.text(0, 0));
}

// Lets a holder of the nonce learn that its code was redeemed, without knowing the code.
bool PostgresServerDatabase::linkNonceUsed(const std::string& nonce) {
    return run("SELECT 1 FROM link_codes WHERE nonce = $1 AND used LIMIT 1", {nonce}).rows() > 0;
}

// Within a transaction a value loaded by readAheadForPull() is used, and an empty entry there
// means the key is known to be absent. Other keys are read from the database each time.
std::optional<std::string> PostgresServerDatabase::meta(const std::string& key) {
    if (inTransaction_) {
        if (auto it = read_.meta.find(key); it != read_.meta.end()) return it->second;
    }
    const Result found = run("SELECT value FROM meta WHERE key = $1", {key});
    if (found.rows() == 0) return std::nullopt;
    return std::string(found.text(0, 0));
}

void PostgresServerDatabase::setMeta(const std::string& key, const std::string& value) {
    run("INSERT INTO meta (key, value) VALUES ($1, $2) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {key, value});
    // Keeps a value already read in step with the new one. A key not held in read_ needs nothing,
    // since meta() will query it.
    if (auto it = read_.meta.find(key); it != read_.meta.end()) it->second = value;
}

}  // namespace orvanta::devserver
