#pragma once

// The development backend's database: accounts and tokens, every table's rows with the txid of
// the transaction that last wrote them, the mutation ids already applied, and link codes.

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/entity_model.h"
#include "contracts/json.h"
#include "sync/sqlite.h"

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

class ServerDatabase {
public:
    explicit ServerDatabase(const QString& dataDir);

    // Runs `work` in one write transaction with the txid it will stamp; rolls back when
    // `work` throws or returns false. Inside `batch`, the write is a savepoint of the batch's
    // transaction: it stands or falls alone, and the batch commits once.
    bool write(const std::function<bool(int64_t txid)>& work);
    // Runs `work` in one write transaction that its writes join; rolls back when it throws.
    void batch(const std::function<void()>& work);
    // Runs `work` in one read transaction (one consistent snapshot).
    void read(const std::function<void()>& work);
    // The first txid not yet used: what no snapshot taken now can see.
    int64_t nextTxid();

    // Rows of any table, keyed by (table, id); kept in the order they were first inserted.
    Row row(Table table, std::string_view id);
    void putRow(Table table, const Row& row, int64_t txid);
    void forEachRow(Table table, const std::function<bool(const Row&)>& visit);
    Row firstRunningEntry(std::string_view workspaceId, std::string_view userId);
    // Visits one page of a stream's changes in (txid, t, id) order; `limit` + 1 rows are read so
    // the caller knows whether more follow.
    void pullPage(const PullQuery& query, const std::function<void(const StoredChange&)>& visit);
    // Removes tombstones deleted before `beforeMs`; returns the greatest txid removed.
    std::optional<int64_t> purgeTombstones(int64_t beforeMs);

    bool isActiveMember(std::string_view workspaceId, std::string_view userId);
    // Whether the user's active membership has one of `roles`.
    bool hasRole(std::string_view workspaceId, std::string_view userId,
                 std::initializer_list<std::string_view> roles);
    // Whether the session still holds a refresh token (it ends at sign-out).
    bool sessionAlive(std::string_view userId, std::string_view sessionId);

    std::optional<Account> accountByEmail(std::string_view email);
    std::optional<Account> accountById(std::string_view id);
    void addAccount(const Account& account);
    void setPasswordHash(std::string_view userId, std::string_view passwordHash);

    // Applied mutations, for idempotency: who sent the id first and the record as applied.
    struct AppliedMutation {
        std::string userId;
        Json record;
    };
    std::optional<AppliedMutation> appliedMutation(std::string_view mutationId);
    void recordMutation(std::string_view mutationId, std::string_view userId, JsonView record);

    // Refresh tokens are stored as hashes; a used one stays as a marker until its session ends.
    void addRefreshToken(const std::string& tokenHash, const std::string& userId,
                         const std::string& sessionId, int64_t nowMs, int64_t sessionStartedAtMs);
    bool refreshTokenKnown(const std::string& tokenHash);
    struct RefreshTokenUse {
        std::string userId;
        std::string sessionId;
        bool usedBefore;
        int64_t sessionStartedAtMs;
    };
    // Marks the token used and answers its session and whether it had been used already;
    // nothing for an unknown token.
    std::optional<RefreshTokenUse> useRefreshToken(const std::string& tokenHash);
    void revokeSessions(const std::string& userId, const std::optional<std::string>& only,
                        const std::optional<std::string>& except);

    void addLinkCode(const std::string& codeHash, const std::string& userId,
                     const std::string& nonce, int64_t expiresAtMs);
    // Uses the code when it is known, unused, unexpired and bound to `nonce`; answers its user.
    std::optional<std::string> useLinkCode(const std::string& codeHash, const std::string& nonce,
                                           int64_t nowMs);
    // Whether a code bound to `nonce` was used: the sign-in that asked for it is done.
    bool linkNonceUsed(const std::string& nonce);

    std::optional<std::string> meta(const std::string& key);
    void setMeta(const std::string& key, const std::string& value);

    sync::sqlite::Database& db() { return db_; }

private:
    // The roles of the user's active, undeleted memberships in the workspace.
    std::vector<std::string> activeRoles(std::string_view workspaceId, std::string_view userId);
    // `column` is one of this class's own column names, never outside input.
    std::optional<Account> accountWhere(std::string_view column, std::string_view value);

    // `table`, `column` and `definition` are this class's own texts, never outside input.
    void addColumnIfMissing(std::string_view table, std::string_view column,
                            std::string_view definition);
    // Notes again whether each row goes out whole, unless it was noted under the same rights.
    void noteWholeRows();
    // One of this class's own statements, reset: those that every call runs, and the few shapes
    // of pull pages (asked for by the hundred in a row), are prepared once.
    sync::sqlite::Statement& prepared(std::string_view sql);

    sync::sqlite::Database db_;
    std::map<std::string, sync::sqlite::Statement, std::less<>> prepared_;
    bool inBatch_ = false;
};

}  // namespace orvanta::devserver
