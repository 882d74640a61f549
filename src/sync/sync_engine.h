#pragma once

// The offline-first heart of the client: one engine per signed-in user owns the replica, the
// outbox of pending mutations, the clock and the pull state of every stream, keeps them in the
// user's local store, and exchanges data with the backend through the transport.
//
// Every step that changes memory together with the store commits first and changes memory only
// after the commit succeeded. The engine runs on one thread and a step is a plain function call
// with a synchronous commit, so steps never interleave. Network requests are awaited between
// steps, so writes go on while a push or pull is in flight. Applying pull pages is the one step
// that awaits its commit, made aside on the store's own thread (two pages at a time), while the
// next pages are read and merged over them: a local write may come between a page's merge and
// its rows going into memory, which is sound because base changes only in the sync passes and
// the rebuild replays the outbox.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/listeners.h"
#include "base/single_flight.h"
#include "base/timers.h"
#include "contracts/hlc.h"
#include "sync/local_store.h"
#include "sync/mutation.h"
#include "sync/replica_store.h"
#include "sync/sync_transport.h"

namespace orvanta::sync {

class ChangeSet;

// Pull state of one stream ("" is the user stream, else a workspace id).
struct StreamState {
    std::optional<std::string> cursor;
    std::optional<int64_t> epoch;
    bool resync = false;  // the next pass must be a full download
    friend bool operator==(const StreamState&, const StreamState&) = default;
};

struct Notice {
    enum class Kind : uint8_t { rejected, auth_required, update_required, resync };
    Kind kind;
    // "rejected": the refusal's code (validation_failed when the backend gave none), its
    // message and the refused mutation.
    contracts::ErrorCode code = contracts::ErrorCode::validation_failed;
    std::optional<std::string> message = {};
    Json mutation = {};
    std::string stream = {};  // "resync": the stream downloaded again
};
std::string_view noticeKindName(Notice::Kind kind);

struct EngineStatus {
    bool syncing = false;
    int pending = 0;  // outbox records not yet acknowledged
    int outbox = 0;
    std::optional<int64_t> lastSyncAt;
    std::optional<TransportErrorKind> lastError;
    std::optional<std::string> blocked;  // the block's reason
};

struct CycleResult {
    int pushed = 0;
    int acked = 0;
    int rejected = 0;
    int pulled = 0;
    bool complete = false;
    std::optional<TransportErrorKind> error;
};

struct WriteFailure {
    enum class Kind : uint8_t { closed, invalid, storage };
    Kind kind;
    std::string message;
};
// The stored mutation record, or why nothing was stored.
using WriteResult = std::variant<Json, WriteFailure>;

struct EngineOptions {
    std::shared_ptr<LocalStore> storage;  // closed by its owner, not by the engine
    std::shared_ptr<SyncTransport> transport;
    std::string deviceId;
    std::string userId;
    std::string platform;
    base::WallClock wall;                         // default: the system clock
    std::function<std::string(int64_t)> newId;    // default: newUuidV7
    std::shared_ptr<base::TimerFacility> timers;  // null: nothing is ever scheduled
    std::optional<int> pullPageSize;
};

struct RowsQuery {
    bool includeDeleted = false;
    std::optional<std::string> workspaceId = {};
};

class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
public:
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // --- reading: the view, never the store or the network
    std::vector<Row> rows(Table table, const RowsQuery& query = {}) const;
    Row row(Table table, std::string_view id) const { return state_.viewRow(table, id); }
    // The user's running entry in any workspace: the first in the view's order.
    Row runningEntry(std::string_view userId) const {
        return state_.viewRows(Table::time_entries).firstRunningOf(userId);
    }
    // The user's stopped entries of a workspace, latest start first, until `visit` returns
    // false; with `startBeforeMs`, only those that start before it.
    void forEachStoppedEntry(std::string_view workspaceId, std::string_view userId,
                             const std::function<bool(const Row&)>& visit,
                             std::optional<int64_t> startBeforeMs = std::nullopt) const {
        state_.viewRows(Table::time_entries)
            .forEachStopped(workspaceId, userId, visit, startBeforeMs);
    }
    // Workspaces of the user's active memberships as the backend confirmed them, ascending.
    std::vector<std::string> workspaces() const;
    EngineStatus status() const;
    std::set<std::string> pendingIds(Table table) const;
    int64_t timerNow() const { return clock_.now(); }

    // --- listening; each returns the function that removes the listener
    std::function<void()> subscribe(std::function<void(const TableSet&)> listener);
    std::function<void()> onNotice(std::function<void(const Notice&)> listener);
    // Called when a sync begins and when it ends, so `status()` is read again: an ending sync
    // may change no row at all.
    std::function<void()> onStatus(std::function<void(const EngineStatus&)> listener);

    // --- writing
    WriteResult upsert(Table table, std::string_view id, JsonView patch,
                       std::optional<std::string_view> workspaceId);
    WriteResult remove(Table table, std::string_view id,
                       std::optional<std::string_view> workspaceId);
    WriteResult startTimer(const StartTimerFields& fields);
    WriteResult stopTimer(const StopTimerFields& fields);
    WriteResult splitEntry(const SplitEntryFields& fields);

    // --- control
    // Runs the sync loop, or joins the running one (which then runs one more cycle). Resolves
    // with the last cycle's result; throws only when the local store fails.
    QCoro::Task<CycleResult> sync();
    void poke();
    void close();

    const std::string& userId() const { return userId_; }

private:
    friend std::shared_ptr<SyncEngine> openSyncEngine(EngineOptions options);
    // `replica` holds the store's rows already.
    SyncEngine(EngineOptions options, StoreContents contents, ReplicaStore replica);

    // How a pass or phase ended: done, to be continued soon, or failed with a kind.
    struct Outcome {
        enum class State : uint8_t { done, incomplete, failed } state = State::done;
        TransportErrorKind kind = TransportErrorKind::network;
        static Outcome failed(TransportErrorKind k) { return {State::failed, k}; }
    };

    WriteResult write(const std::function<BuiltMutation(const MutationStamp&)>& build);
    void schedule(int64_t delayMs);
    void runScheduledSync();
    QCoro::Task<CycleResult> runCycle();
    // After a download: the store's caches, this thread's parse buffers and the allocator's
    // free pages go back, so the program holds what a restart over the same replica would.
    void scheduleMemoryRelease();
    void releaseDownloadMemory();
    void emitChanges(const TableSet& tables);
    void notify(const Notice& notice);
    void commit(std::vector<StoreOp> operations);
    // Applies a committed change set to base; rebuilds and emits when anything changed.
    void applyChanges(const ChangeSet& changes, bool forceRebuild = false);
    Json streamsJson(const std::map<std::string, StreamState>& streams) const;

    // Push phase.
    QCoro::Task<std::optional<TransportErrorKind>> pushAll(CycleResult& result);
    std::vector<OutboxRecord> nextBatch(size_t limit) const;
    void pushFailed(const std::vector<OutboxRecord>& batch, TransportErrorKind kind,
                    const std::string& message);
    // Drops a lone mutation the backend refuses as too large, as if it had been rejected.
    void rejectTooLarge(const OutboxRecord& record, const std::string& message);
    void block();
    bool applyPush(const std::vector<OutboxRecord>& batch, const contracts::PushResponse& response,
                   int64_t sentAt, int64_t receivedAt, CycleResult& result);
    // Merges a row the backend sent over this device's base (or the same row's change in
    // `changes`, or in the pages `committing`) into `changes`. `sentText`, when given, is the
    // row's text as the backend sent it.
    void absorb(Table table, const Row& row, ChangeSet& changes, std::optional<std::string> stream,
                const ChangeSet* committing = nullptr, const contracts::SharedText& sentText = {});

    // Pull phase.
    QCoro::Task<Outcome> pullAll(CycleResult& result);
    QCoro::Task<Outcome> pullStream(std::string stream, CycleResult& result);
    struct PullPass;
    QCoro::Task<Outcome> pullPages(const std::string& stream, CycleResult& result, PullPass& pass);
    // The base rows of a stream by row key, with their tables and ids: those a full download has
    // still to deliver.
    using UnseenRows = std::map<std::string, std::pair<Table, std::string>>;
    UnseenRows baseRowsOf(const std::string& stream) const;
    // Merges a page into `changes`, the pages merged before it and not yet committed.
    void mergePage(const std::string& stream, const contracts::PullResponse& page,
                   UnseenRows* unseen, const ChangeSet* committing, ChangeSet& changes);
    // Pages' rows committed with the clock aside, on the store's thread: meanwhile the event
    // loop runs on, and the next pages come in, are read and merged.
    struct CommittingPages;
    CommittingPages commitPages(ChangeSet changes);
    // Awaits the oldest pages being committed: their changes, to go into memory.
    QCoro::Task<ChangeSet> endCommit(PullPass& pass);
    // Awaits every page being committed, and applies what was committed.
    QCoro::Task<> settle(PullPass& pass);
    void finishRound(const std::string& stream, const std::string& cursor, int64_t epoch,
                     const UnseenRows* unseen);
    void markResync(const std::string& stream, int64_t epoch);
    void forget(const std::vector<std::string>& streams);
    // Commits the removals with the new stream states, then applies both.
    void replaceStreams(std::map<std::string, StreamState> streams, const ChangeSet& removals);
    void dropAcked();

    std::string deviceId_;
    std::string userId_;
    std::string platform_;
    std::shared_ptr<LocalStore> storage_;
    std::shared_ptr<SyncTransport> transport_;
    base::WallClock wall_;
    std::function<std::string(int64_t)> newId_;
    std::shared_ptr<base::TimerFacility> timers_;
    int pageSize_;
    contracts::HlcClock clock_;
    ReplicaStore state_;
    std::vector<OutboxRecord> outbox_;
    int64_t nextSeq_ = 1;
    std::map<std::string, StreamState> streams_;
    bool blocked_ = false;
    std::optional<base::SharedCompletion<CycleResult>> running_;
    bool again_ = false;
    int failures_ = 0;
    std::optional<base::TimerFacility::Handle> timer_;
    int64_t timerAt_ = 0;
    bool closed_ = false;
    std::optional<int64_t> lastSyncAt_;
    std::optional<TransportErrorKind> lastError_;
    bool warnedStampAhead_ = false;

    base::Listeners<TableSet> listeners_;
    base::Listeners<Notice> noticeListeners_;
    base::Listeners<EngineStatus> statusListeners_;
};

// Loads the store and builds the engine from what it holds. Throws LocalStoreError when the
// store cannot be read, std::invalid_argument for a device id that is not a UUID.
std::shared_ptr<SyncEngine> openSyncEngine(EngineOptions options);

// The wait before retry number `failures` (1, 2, ...): 1 s doubling to at most 5 minutes.
int64_t retryDelayMs(int failures);

}  // namespace orvanta::sync
