#pragma once

// The backend's store in PostgreSQL, for several server processes over one database. A row
// carries the id of the transaction that last wrote it (pg_current_xact_id, 64 bits), and a
// pull's horizon is the xmin of the snapshot its page was read in: a transaction still open then
// is delivered by a later pass, never skipped.
//
// A batch applies its writes against what it has read and what it wrote itself, and sends them
// when it commits; a write inside it that fails leaves nothing behind, without a savepoint.

#include <map>
#include <memory>

#include "server_db.h"

struct pg_conn;

namespace orvanta::devserver {

class PostgresServerDatabase final : public ServerDatabase {
public:
    // `conninfo`: a libpq connection string ("host=/run/pg dbname=orvanta"). The schema is made
    // or brought up to date unless another connection of this process did it already.
    explicit PostgresServerDatabase(const std::string& conninfo, bool schemaReady = false);
    ~PostgresServerDatabase() override;

    bool write(const std::function<bool(int64_t txid)>& work) override;
    void batch(const std::function<void()>& work) override;
    void lockRows(std::vector<std::pair<Table, std::string>> rows) override;
    // In one round trip, with the transaction's id.
    void readAhead(const std::vector<std::pair<Table, std::string>>& rows,
                   const std::vector<std::string>& mutationIds, std::string_view userId) override;
    void read(const std::function<void()>& work) override;
    // In one round trip.
    void readAheadForPull(std::string_view userId,
                          std::optional<std::string_view> workspaceId) override;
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
    class Result;
    using Params = std::vector<std::optional<std::string>>;
    using RowKey = std::pair<Table, std::string>;
    // Writes not yet sent: rows with the txid that wrote them, and applied mutations.
    struct Staged {
        std::map<RowKey, std::pair<Row, int64_t>, std::less<>> rows;
        std::map<std::string, AppliedMutation, std::less<>> mutations;
    };

    // Runs one of this class's own statements (prepared once per connection) with text
    // parameters; throws with the server's message when it fails.
    Result run(const std::string& sql, const Params& params = {});
    // Holds back a statement whose answer says only that it worked (a transaction's start, its
    // locks, its writes) until the next `run`, which sends both in one round trip.
    void defer(const std::string& sql, Params params = {});
    // The name `sql` is prepared under on this connection, prepared the first time.
    const std::string& prepared(const std::string& sql);
    void transaction(const char* begin, const std::function<void()>& work);
    void configureSession();
    // Outside a transaction: a connection found broken is made again.
    void reconnectIfBroken();
    void migrate();
    void noteWholeRows();
    // The row as this transaction sees it: written here and not yet sent, or as stored.
    const std::pair<Row, int64_t>* stagedRow(Table table, std::string_view id) const;
    // The rows of `table` of the workspace and user that match `filter` (SQL over `row`, one of
    // this class's own texts) as stored, with the rows written here laid over them: `matches`
    // judges those as `filter` would.
    std::vector<Row> rowsOf(Table table, std::string_view workspaceId, std::string_view userId,
                            const char* filter, const std::function<bool(const Row&)>& matches);
    // What `rowsOf` keeps its answers under.
    static std::string matchKey(Table table, const char* filter, std::string_view workspaceId,
                                std::string_view userId);
    // Keeps a write in the current write's layer, or the batch's; outside any transaction, sends
    // it at once.
    void stage(const std::function<void(Staged&)>& add);
    // Sends the batch's writes, a statement a kind.
    void flush();

    pg_conn* connection_ = nullptr;
    std::map<std::string, std::string, std::less<>> prepared_;  // statement text -> name
    std::vector<std::pair<std::string, Params>> deferred_;      // statement names, parameters
    bool inTransaction_ = false;
    bool inBatch_ = false;
    bool inWrite_ = false;
    std::optional<int64_t> txid_;  // the open transaction's, once it has one
    Staged staged_;                // the batch's writes that stood
    Staged pending_;               // the current write's, until it stands or falls
    // What the open transaction read from the store, read once: the rows a push writes are
    // held by it, and the memberships its checks ask for do not change under one push.
    struct Read {
        std::map<RowKey, Row, std::less<>> rows;
        std::map<std::string, std::vector<std::pair<std::string, Row>>, std::less<>> matches;
        std::map<std::string, std::optional<AppliedMutation>, std::less<>> mutations;
        std::map<std::string, std::optional<std::string>, std::less<>> meta;
        std::optional<int64_t> roundXmin;
    } read_;
};

}  // namespace orvanta::devserver
