#pragma once

// The backend's store in one SQLite file: one writer at a time, transaction ids counted in the
// file, and a pull's horizon the next id to be used.

#include <map>

#include "server_db.h"
#include "sync/sqlite.h"

namespace orvanta::devserver {

class SqliteServerDatabase final : public ServerDatabase {
public:
    explicit SqliteServerDatabase(const QString& dataDir);

    bool write(const std::function<bool(int64_t txid)>& work) override;
    void batch(const std::function<void()>& work) override;
    void lockRows(std::vector<std::pair<Table, std::string>> rows) override;
    void read(const std::function<void()>& work) override;
    int64_t roundXmin() override;

    Row row(Table table, std::string_view id) override;
    void putRow(Table table, const Row& row, int64_t txid) override;
    void forEachRow(Table table, const std::function<bool(const Row&)>& visit) override;
    Row firstRunningEntry(std::string_view workspaceId, std::string_view userId) override;
    void pullPage(const PullQuery& query,
                  const std::function<void(const StoredChange&)>& visit) override;
    std::optional<int64_t> purgeTombstones(int64_t beforeMs) override;

    bool hasRole(std::string_view workspaceId, std::string_view userId,
                 std::initializer_list<std::string_view> roles) override;
    bool sessionAlive(std::string_view userId, std::string_view sessionId) override;

    std::optional<Account> accountByEmail(std::string_view email) override;
    std::optional<Account> accountById(std::string_view id) override;
    void addAccount(const Account& account) override;
    void setPasswordHash(std::string_view userId, std::string_view passwordHash) override;

    std::optional<AppliedMutation> appliedMutation(std::string_view mutationId) override;
    void recordMutation(std::string_view mutationId, std::string_view userId,
                        JsonView record) override;

    void addRefreshToken(const std::string& tokenHash, const std::string& userId,
                         const std::string& sessionId, int64_t nowMs,
                         int64_t sessionStartedAtMs) override;
    bool refreshTokenKnown(const std::string& tokenHash) override;
    std::optional<RefreshTokenUse> useRefreshToken(const std::string& tokenHash) override;
    void revokeSessions(const std::string& userId, const std::optional<std::string>& only,
                        const std::optional<std::string>& except) override;

    void addLinkCode(const std::string& codeHash, const std::string& userId,
                     const std::string& nonce, int64_t expiresAtMs) override;
    std::optional<std::string> useLinkCode(const std::string& codeHash, const std::string& nonce,
                                           int64_t nowMs) override;
    bool linkNonceUsed(const std::string& nonce) override;

    std::optional<std::string> meta(const std::string& key) override;
    void setMeta(const std::string& key, const std::string& value) override;

private:
    // The first txid not yet used: what no snapshot taken now can see.
    int64_t nextTxid();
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
