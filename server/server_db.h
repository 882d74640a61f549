#pragma once

// The backend's storage: accounts and tokens, every table's rows with the id of the transaction
// that last wrote them, the mutation ids already applied, and link codes. SQLite in one file by
// default; PostgreSQL for several server processes over one database.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "contracts/entity_model.h"
#include "contracts/json.h"

namespace orvanta::devserver {

using contracts::Json;
using contracts::JsonView;
using contracts::Row;
using contracts::Table;

struct Account {
    std::string id;
    std::string email;
    std::string passwordHash;
};

// A row's place in pull order.
struct PullPosition {
    int64_t txid;
    Table table;
    std::string id;
};

// A row as stored, with its place in pull order; its texts last while it is being visited.
struct StoredChange {
    int64_t txid;
    Table table;
    std::string_view id;
    std::string_view text;       // the row as stored, in JSON
    bool readableWhole = false;  // its readers may read the text as it stands
};

struct PullQuery {
    std::string userId;
    std::optional<std::string> workspaceId;  // nothing: the user stream
    int64_t cursor = 0;                      // rows with txid >= cursor
    std::optional<PullPosition> after;       // to continue after
    int limit = 1000;
};

// Where the backend keeps its data.
struct StoreOptions {
    QString dataDir;       // the SQLite file's folder (and the server's other files)
    std::string postgres;  // a libpq connection string; empty: SQLite in `dataDir`
    // Another connection of this process made or updated the schema (PostgreSQL).
    bool schemaReady = false;
};

class ServerDatabase {
public:
    virtual ~ServerDatabase() = default;

    // Runs `work` in one write transaction with the txid it will stamp; rolls back when
    // `work` throws or returns false. Inside `batch`, the write stands or falls alone, and the
    // batch commits once.
    virtual bool write(const std::function<bool(int64_t txid)>& work) = 0;
    // Runs `work` in one write transaction that its writes join; rolls back when it throws.
    virtual void batch(const std::function<void()>& work) = 0;
    // Inside `batch`, before anything is read: holds the rows a batch may write against every
    // other writer until it ends, taken in one order so two batches never wait on each other.
    // A store may send the locks with the batch's next statement: they hold before it runs.
    virtual void lockRows(std::vector<std::pair<Table, std::string>> rows) = 0;
    // Inside `batch`, after `lockRows`: what the batch's checks will ask for, read at once
    // where a store gains by it: the rows, whether the mutation ids were applied, the user's
    // memberships with their workspaces, and the user's running entries.
    virtual void readAhead(const std::vector<std::pair<Table, std::string>>& /*rows*/,
                           const std::vector<std::string>& /*mutationIds*/,
                           std::string_view /*userId*/) {}
    // Runs `work` in one read transaction (one consistent snapshot).
    virtual void read(const std::function<void()>& work) = 0;
    // Inside `read`, first: what a pull page's checks and answer ask for besides its rows, read
    // at once where a store gains by it: `roundXmin`, the user's profile, the "purge_horizon"
    // meta, and the user's membership of `workspaceId` when the page is of a workspace.
    virtual void readAheadForPull(std::string_view /*userId*/,
                                  std::optional<std::string_view> /*workspaceId*/) {}
    // Inside `read`: every transaction below it has ended, so rows it writes later carry a
    // txid at or above it. A pull's next cursor.
    virtual int64_t roundXmin() = 0;

    // Rows of any table, keyed by (table, id); kept in the order they were first inserted.
    virtual Row row(Table table, std::string_view id) = 0;
    virtual void putRow(Table table, const Row& row, int64_t txid) = 0;
    virtual void forEachRow(Table table, const std::function<bool(const Row&)>& visit) = 0;
    virtual Row firstRunningEntry(std::string_view workspaceId, std::string_view userId) = 0;
    // Visits one page of a stream's changes in (txid, t, id) order; `limit` + 1 rows are read so
    // the caller knows whether more follow.
    virtual void pullPage(const PullQuery& query,
                          const std::function<void(const StoredChange&)>& visit) = 0;
    // Removes tombstones deleted before `beforeMs`; returns the greatest txid removed.
    virtual std::optional<int64_t> purgeTombstones(int64_t beforeMs) = 0;

    // Whether the user's active membership has one of `roles`; any role when `roles` is empty.
    virtual bool hasRole(std::string_view workspaceId, std::string_view userId,
                         std::initializer_list<std::string_view> roles) = 0;
    bool isActiveMember(std::string_view workspaceId, std::string_view userId) {
        return hasRole(workspaceId, userId, {});
    }
    // Whether the session still holds a refresh token (it ends at sign-out).
    virtual bool sessionAlive(std::string_view userId, std::string_view sessionId) = 0;

    virtual std::optional<Account> accountByEmail(std::string_view email) = 0;
    virtual std::optional<Account> accountById(std::string_view id) = 0;
    virtual void addAccount(const Account& account) = 0;
    virtual void setPasswordHash(std::string_view userId, std::string_view passwordHash) = 0;

    // Applied mutations, for idempotency: who sent the id first and the record as applied.
    struct AppliedMutation {
        std::string userId;
        Json record;
    };
    virtual std::optional<AppliedMutation> appliedMutation(std::string_view mutationId) = 0;
    virtual void recordMutation(std::string_view mutationId, std::string_view userId,
                                JsonView record) = 0;

    // Refresh tokens are stored as hashes; a used one stays as a marker until its session ends.
    virtual void addRefreshToken(const std::string& tokenHash, const std::string& userId,
                                 const std::string& sessionId, int64_t nowMs,
                                 int64_t sessionStartedAtMs) = 0;
    virtual bool refreshTokenKnown(const std::string& tokenHash) = 0;
    struct RefreshTokenUse {
        std::string userId;
        std::string sessionId;
        bool usedBefore;
        int64_t sessionStartedAtMs;
    };
    // Marks the token used and answers its session and whether it had been used already;
    // nothing for an unknown token. Of two uses at once, one finds it unused.
    virtual std::optional<RefreshTokenUse> useRefreshToken(const std::string& tokenHash) = 0;
    virtual void revokeSessions(const std::string& userId, const std::optional<std::string>& only,
                                const std::optional<std::string>& except) = 0;

    virtual void addLinkCode(const std::string& codeHash, const std::string& userId,
                             const std::string& nonce, int64_t expiresAtMs) = 0;
    // Uses the code when it is known, unused, unexpired and bound to `nonce`; answers its user.
    virtual std::optional<std::string> useLinkCode(const std::string& codeHash,
                                                   const std::string& nonce, int64_t nowMs) = 0;
    // Whether a code bound to `nonce` was used: the sign-in that asked for it is done.
    virtual bool linkNonceUsed(const std::string& nonce) = 0;

    virtual std::optional<std::string> meta(const std::string& key) = 0;
    virtual void setMeta(const std::string& key, const std::string& value) = 0;
};

// Opens (and creates or brings up to date) the store `options` names.
std::unique_ptr<ServerDatabase> openServerDatabase(const StoreOptions& options);

// What both stores share: where a row belongs (its workspace, its user), which streams select
// and access checks read by, and how a stored row reads.
std::optional<std::string> rowWorkspace(Table table, const Row& row);
std::optional<std::string> rowUser(Table table, const Row& row);
Row parseStoredRow(std::string_view text);
// 'a','b': the tables' names for an IN list (plain lower-case words, nothing to escape).
std::string quotedTableList(std::span<const Table> tables);
// The columns readers may select, table by table, as this program knows them: rows noted as
// readable whole under another list are noted again.
std::string readableColumns();

}  // namespace orvanta::devserver
