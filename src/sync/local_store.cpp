#include "sync/local_store.h"

#include <QFile>
#include <QLockFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/app_data_dir.h"
#include "base/owner_only.h"
#include "contracts/known_keys.h"
#include "sync/engine_meta.h"
#include "sync/sqlite.h"
#include "sync/sync_log.h"

namespace orvanta::sync {

namespace key = contracts::key;

namespace {

constexpr int64_t kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS rows (
    t TEXT NOT NULL,
    id TEXT NOT NULL,
    stream TEXT NOT NULL,
    row TEXT NOT NULL,
    PRIMARY KEY (t, id)
) WITHOUT ROWID;
DROP INDEX IF EXISTS stream;
CREATE TABLE IF NOT EXISTS outbox (
    seq INTEGER PRIMARY KEY,
    mutation_id TEXT NOT NULL,
    rec TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS mutation_id ON outbox (mutation_id);
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
)sql";

// Store names become file names: only the characters of "ov-" + a UUID are allowed, so no name
// can point outside the data folder.
bool isSafeName(const std::string& name) {
    return !name.empty() && name.size() <= 100 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

std::string databasePath(const std::string& name) {
    if (!isSafeName(name)) throw LocalStoreError("invalid local store name");
    return base::applicationDataDir() + "/" + name + ".sqlite3";
}

class SqliteLocalStore final : public LocalStore {
public:
    explicit SqliteLocalStore(std::string name) : name_(std::move(name)) {
        aside_.setMaxThreadCount(1);
        checkpoints_.setMaxThreadCount(1);
        // Both work in bursts (a download): their threads, stacks and allocator pools go soon
        // after one.
        aside_.setExpiryTimeout(kIdleThreadMs);
        checkpoints_.setExpiryTimeout(kIdleThreadMs);
        // Copying the WAL back can wait for a spare moment: commits and the UI come first.
        checkpoints_.setThreadPriority(QThread::IdlePriority);
    }
    ~SqliteLocalStore() override { close(); }

    StoreContents load(const std::function<void(StoredRowView&&)>& eachRow) override {
        const std::lock_guard lock(inUse_);
        Connection& c = connection();
        try {
            // Reading every row goes through each page once: a small cache serves it, where
            // the usual one would fill with pages no one reads again soon and, released, leave
            // them behind as holes among the rows read.
            setCacheSize(c, kReadingCacheSize);
            c.db.exec("BEGIN");
            StoreContents contents = read(c, eachRow);
            c.db.exec("COMMIT");
            setCacheSize(c, c.usualCacheSize);
            return contents;
        } catch (const std::exception& e) {
            rollback(c);
            setCacheSize(c, c.usualCacheSize);
            throw LocalStoreError("local store " + name_ + " could not be read: " + e.what());
        }
    }

    void commit(const std::vector<StoreOp>& operations) override {
        const std::lock_guard lock(inUse_);
        Connection& c = connection();
        try {
            c.db.exec("BEGIN IMMEDIATE");
            for (const StoreOp& op : operations)
                std::visit([&](const auto& o) { apply(c, o); }, op);
            c.db.exec("COMMIT");
            // Commits come a few a minute, or one per page of a download: the few pages the
            // next one reads again cost less than a cache kept between them all day.
            c.db.releaseMemory();
        } catch (const std::exception& e) {
            rollback(c);
            throw LocalStoreError("local store " + name_ + " commit failed: " + e.what());
        }
    }

    QCoro::Task<> commitAside(std::vector<StoreOp> operations) override {
        QFuture<std::exception_ptr> done =
            QtConcurrent::run(&aside_, [this, operations = std::move(operations)] {
                try {
                    commit(operations);
                    return std::exception_ptr();
                } catch (...) {
                    return std::current_exception();
                }
            });
        const std::exception_ptr failure = co_await done;
        if (failure) std::rethrow_exception(failure);
    }

    void releaseMemory() override {
        const std::lock_guard lock(inUse_);
        if (connection_) connection_->db.releaseMemory();
    }

    void close() override {
        const std::lock_guard lock(inUse_);
        closed_ = true;
        // The checkpointing connection closes first, so that the store's own, closing last,
        // copies the rest of the WAL back and removes it.
        checkpoints_.waitForDone();
        checkpointer_.close();
        connection_.reset();
    }

private:
    struct Connection {
        explicit Connection(const QString& lockPath) : lock(lockPath) {}
        // Held while the connection is open: a second engine on the same store fails instead
        // of interleaving its writes.
        QLockFile lock;
        sqlite::Database db;
        sqlite::Statement putRow, deleteRow, putOutbox, deleteOutbox, putMeta, deleteMeta;
        int64_t usualCacheSize = 0;

        std::array<sqlite::Statement*, 6> statements() {
            return {&putRow, &deleteRow, &putOutbox, &deleteOutbox, &putMeta, &deleteMeta};
        }
    };
    static constexpr int64_t kReadingCacheSize = -64;  // KiB
    static constexpr int kIdleThreadMs = 2000;
    // A checkpoint is started once the WAL holds this much, as SQLite's own automatic
    // checkpoints would be, and the WAL file is cut back to that size after one.
    static constexpr int64_t kWalSizeLimit = 8 * 1024 * 1024;

    // Best effort: a cache of another size only changes how fast the store is.
    static void setCacheSize(Connection& c, int64_t size) noexcept {
        try {
            c.db.exec("PRAGMA cache_size = " + std::to_string(size));
        } catch (const sqlite::Error&) {
        }
    }

    Connection& connection() {
        // Closing is final: work still under way must not quietly reopen (and lock) the store.
        if (closed_) throw LocalStoreError("local store " + name_ + " is closed");
        if (!connection_) connection_ = open();
        return *connection_;
    }

    std::unique_ptr<Connection> open() {
        const std::string path = databasePath(name_);
        if (!base::makeOwnerOnlyFolder(QString::fromStdString(base::applicationDataDir()))) {
            throw LocalStoreError("local store " + name_ + ": the data folder " +
                                  base::applicationDataDir() + " cannot be made owner-only");
        }
        auto c = std::make_unique<Connection>(QString::fromStdString(path + ".lock"));
        // Stale only when its holder has died: the lock is held for as long as the store is open.
        c->lock.setStaleLockTime(0);
        // A killed program leaves its lock file behind, and its successor may run under the same
        // process id (in a PID namespace, as under Flatpak), which the file names as alive. The
        // file goes only when no one holds it: its holder keeps it locked (Unix) or open without
        // sharing its deletion (Windows), also inside this process.
        if (!c->lock.tryLock() && c->lock.error() == QLockFile::LockFailedError &&
            c->lock.removeStaleLockFile()) {
            c->lock.tryLock();
        }
        if (!c->lock.isLocked()) {
            if (c->lock.error() == QLockFile::LockFailedError) {
                throw LocalStoreError("local store " + name_ + " is blocked by another connection");
            }
            throw LocalStoreError("local store " + name_ + " cannot be locked");
        }
        // The lock file comes with the umask's mode.
        if (!sqlite::makeOwnerOnlyDatabaseFile(path) ||
            !QFile::setPermissions(QString::fromStdString(path + ".lock"),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            throw LocalStoreError("local store " + name_ + " cannot be made owner-only");
        }
        try {
            try {
                setUp(*c, path, true);
            } catch (const sqlite::Error& e) {
                if (blocked(e)) throw;
                // WAL shared memory needs a folder that can map and lock files, which some network
                // folders cannot: the store then keeps the WAL's index in its own memory, which
                // SQLite's exclusive locking mode allows, and checkpoints inside its commits.
                const std::string withSharedMemory = e.what();
                closeDatabase(*c);
                setUp(*c, path, false);
                qCWarning(lcSyncStore)
                    << "local store" << name_.c_str()
                    << "keeps its WAL index in memory:" << withSharedMemory.c_str();
            }
        } catch (const sqlite::Error& e) {
            if (blocked(e)) {
                throw LocalStoreError("local store " + name_ + " is blocked by another connection");
            }
            throw LocalStoreError("local store " + name_ + " cannot be opened: " + e.what());
        }
        return c;
    }

    // Opens the database in `c`, creating or checking its schema, and prepares the statements.
    // With `sharedMemory`, checkpoints run beside the commits; without, inside them.
    void setUp(Connection& c, const std::string& path, bool sharedMemory) {
        c.db = sqlite::Database(path);
        if (!sharedMemory) c.db.exec("PRAGMA locking_mode = EXCLUSIVE");
        // A row's text is about a kilobyte: on 4 KB pages a third of the rows spill into an
        // overflow page each, which tripled the file and the reading. Each page a commit changes
        // is also a WAL frame, written with system calls of its own: on 32 KB pages a download's
        // commits cost a seventh less CPU than on 8 KB ones. Only a new database takes the
        // setting.
        c.db.exec("PRAGMA page_size = 32768");
        c.db.exec("BEGIN EXCLUSIVE");
        const int64_t version = c.db.pragmaInteger("user_version");
        if (version > kSchemaVersion) {
            c.db.exec("ROLLBACK");
            throw LocalStoreError("local store " + name_ + " has schema version " +
                                  std::to_string(version) + ", newer than this program's " +
                                  std::to_string(kSchemaVersion));
        }
        c.db.exec(kSchema);
        c.db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
        c.db.exec("COMMIT");
        // A committed transaction survives a killed process and a power cut.
        c.db.exec("PRAGMA journal_mode = WAL");
        c.db.exec("PRAGMA synchronous = FULL");
        c.db.exec("PRAGMA foreign_keys = OFF");
        c.db.exec("PRAGMA journal_size_limit = " + std::to_string(kWalSizeLimit));
        checkpointFrames_ = static_cast<int>(kWalSizeLimit / c.db.pragmaInteger("page_size"));
        if (sharedMemory) c.db.onWalCommitted([this](int frames) { walCommitted(frames); });
        c.usualCacheSize = c.db.pragmaInteger("cache_size");
        c.putRow =
            c.db.prepare("INSERT OR REPLACE INTO rows (t, id, stream, row) VALUES (?, ?, ?, ?)");
        c.deleteRow = c.db.prepare("DELETE FROM rows WHERE t = ? AND id = ?");
        // Replaces by seq only: OR REPLACE would also delete another record holding the same
        // mutation id, where the unique index must fail the commit instead.
        c.putOutbox = c.db.prepare(
            "INSERT INTO outbox (seq, mutation_id, rec) VALUES (?, ?, ?) "
            "ON CONFLICT (seq) DO UPDATE SET mutation_id = excluded.mutation_id, rec = "
            "excluded.rec");
        c.deleteOutbox = c.db.prepare("DELETE FROM outbox WHERE seq = ?");
        c.putMeta = c.db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
        c.deleteMeta = c.db.prepare("DELETE FROM meta WHERE key = ?");
    }

    static void closeDatabase(Connection& c) {
        for (sqlite::Statement* statement : c.statements()) *statement = sqlite::Statement();
        c.db = sqlite::Database();
    }

    static bool blocked(const sqlite::Error& e) {
        return e.primaryCode() == SQLITE_BUSY || e.primaryCode() == SQLITE_LOCKED;
    }

    // Copying the WAL back into the database took a fifth of a download's commits, and the
    // commits run back to back: it runs on a connection and a thread of its own instead, beside
    // the commits that follow. Called on the committing thread, inside its commit.
    //
    // SQLite starts the WAL again from its beginning only at a write that finds all of it
    // copied, which commits made while a checkpoint runs keep from happening: a download's WAL
    // grows as long as the download. Past its usual length, each commit asks for a checkpoint,
    // so that the download's last commits are copied back too and the next write starts the
    // WAL again, cut back to its limit.
    void walCommitted(int frames) noexcept {
        const int copied = copiedFrames_;
        // A WAL shorter than what was copied has started again from its beginning.
        const int waiting = frames >= copied ? frames - copied : frames;
        if (waiting == 0 || (waiting < checkpointFrames_ && frames <= checkpointFrames_)) return;
        if (checkpointQueued_.exchange(true)) return;
        try {
            checkpoints_.start([this] {
                checkpointQueued_ = false;
                checkpoint();
            });
        } catch (const std::exception&) {
            checkpointQueued_ = false;  // the next commit tries again
        }
    }

    // Best effort: until a checkpoint succeeds, the WAL keeps every commit, only longer.
    void checkpoint() noexcept {
        try {
            if (!checkpointer_) {
                sqlite::Database opened(databasePath(name_));
                // The copy is synced before the WAL is used again from its start.
                opened.exec("PRAGMA synchronous = FULL");
                checkpointer_ = std::move(opened);
            }
            if (const auto copied = checkpointer_.checkpointPassive()) copiedFrames_ = *copied;
            // What it cached is copied: the next checkpoint reads other pages.
            checkpointer_.releaseMemory();
        } catch (const std::exception& e) {
            qCWarning(lcSyncStore)
                << "local store" << name_.c_str() << "checkpoint failed:" << e.what();
        }
    }

    StoreContents read(Connection& c, const std::function<void(StoredRowView&&)>& eachRow) {
        StoreContents contents;
        sqlite::Statement rows = c.db.prepare("SELECT t, id, stream, row FROM rows ORDER BY t, id");
        while (rows.step()) {
            auto table = contracts::tableFromName(rows.text(0));
            if (!table) throw LocalStoreError("unknown table " + std::string(rows.text(0)));
            eachRow(StoredRowView{*table, rows.text(1), rows.text(2),
                                  Row(contracts::parseJson(rows.text(3)))});
        }
        sqlite::Statement outbox = c.db.prepare("SELECT rec FROM outbox ORDER BY seq");
        while (outbox.step()) {
            auto record = OutboxRecord::fromJson(contracts::parseJson(outbox.text(0)));
            if (auto* error = std::get_if<RecordError>(&record)) {
                throw LocalStoreError("unreadable outbox record: " + error->text());
            }
            contents.outbox.push_back(std::move(std::get<OutboxRecord>(record)));
        }
        sqlite::Statement meta = c.db.prepare("SELECT key, value FROM meta");
        while (meta.step()) {
            contents.meta.emplace(std::string(meta.text(0)), contracts::parseJson(meta.text(1)));
        }
        return contents;
    }

    static void apply(Connection& c, const store_op::PutRow& op) {
        const bool known = !op.text.text.empty();
        const std::string written = known ? std::string() : contracts::toJsonText(op.row.view());
        c.putRow.bindBorrowed(1, contracts::tableName(op.table))
            .bindBorrowed(2, op.id)
            .bindBorrowed(3, op.stream)
            .bindBorrowed(4, known ? op.text.text : std::string_view(written))
            .run();
    }
    static void apply(Connection& c, const store_op::DeleteRow& op) {
        c.deleteRow.bind(1, contracts::tableName(op.table)).bind(2, op.id).run();
    }
    static void apply(Connection& c, const store_op::PutOutbox& op) {
        c.putOutbox.bind(1, op.record.seq)
            .bind(2, op.record.mutation[key::mutation_id].asString())
            .bind(3, contracts::toJsonText(op.record.toJson()))
            .run();
    }
    static void apply(Connection& c, const store_op::DeleteOutbox& op) {
        c.deleteOutbox.bind(1, op.seq).run();
    }
    static void apply(Connection& c, const store_op::PutMeta& op) {
        if (op.value.isNull()) {
            c.deleteMeta.bind(1, op.key).run();
        } else {
            c.putMeta.bind(1, op.key).bind(2, contracts::toJsonText(op.value)).run();
        }
    }

    static void rollback(Connection& c) {
        for (sqlite::Statement* statement : c.statements()) statement->reset();
        try {
            c.db.exec("ROLLBACK");
        } catch (const sqlite::Error&) {
            // No transaction was open (BEGIN itself failed).
        }
    }

    std::string name_;
    // The connection has one user at a time: the calling thread or the one committing aside.
    std::mutex inUse_;
    std::unique_ptr<Connection> connection_;
    bool closed_ = false;
    // Used by the checkpoint thread only, and closed once it is done.
    sqlite::Database checkpointer_;
    std::atomic<bool> checkpointQueued_ = false;
    std::atomic<int> copiedFrames_ = 0;  // by the last checkpoint
    int checkpointFrames_ = 0;           // frames of the WAL's usual length
    // One thread each: commits made aside stay in the order they were asked for, and one
    // checkpoint runs at a time. Last: they are gone, their work done, before anything that
    // work uses.
    QThreadPool checkpoints_;
    QThreadPool aside_;
};

}  // namespace

StoreContents LocalStore::load() {
    std::vector<StoredRow> rows;
    StoreContents contents = load([&](StoredRowView&& row) {
        rows.push_back(
            {row.table, std::string(row.id), std::string(row.stream), std::move(row.row)});
    });
    contents.rows = std::move(rows);
    return contents;
}

std::unique_ptr<LocalStore> openLocalStore(const std::string& name) {
    return std::make_unique<SqliteLocalStore>(name);
}

void deleteLocalStore(const std::string& name) {
    const std::string path = databasePath(name);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(path + ".lock", ignored);
    for (const char* suffix : sqlite::kCompanionSuffixes) {
        std::filesystem::remove(path + suffix, ignored);
    }
}

}  // namespace orvanta::sync
