/*
 * Opens a user's engine from the local store, takes local writes, and drives the cycles that push
 * them and pull the backend's changes. A write is stamped, checked and committed, then shown in
 * the view and followed by a delayed sync. Timers, pokes and direct calls all meet in sync(),
 * which keeps a single loop running and lets later callers join it. How a cycle ends decides what
 * follows: another cycle at once, a timer, or nothing. Once closed_ is set, writes, sync timers
 * and further cycles are refused.
 */
#include "sync/sync_engine.h"

#include <algorithm>
#include <limits>

#include "base/detach.h"
#include "base/memory.h"
#include "contracts/known_keys.h"
#include "contracts/value_types.h"
#include "sync/engine_meta.h"
#include "sync/sync_log.h"

namespace orvanta::sync {

namespace key = contracts::key;
using contracts::JsonObjectBuilder;

namespace {

constexpr int64_t kNoTimer = std::numeric_limits<int64_t>::max();
// After the store's idle threads have ended (LocalStore's pools let them go after 2 s).
constexpr int64_t kMemoryReleaseDelayMs = 3000;

// Reads back what streamsJson wrote. A value that is not an object gives an empty map, and a
// member that is not an object is skipped without losing the others.
std::map<std::string, StreamState> readStreams(JsonView value) {
    std::map<std::string, StreamState> streams;
    for (uint32_t i = 0; i < value.size() && value.isObject(); ++i) {
        JsonView s = value.valueAt(i);
        if (!s.isObject()) continue;
        StreamState state;
        // A cursor that is no txid is left out, while the stream keeps its epoch and its resync
        // mark.
        if (auto cursor = contracts::stringMember(s, key::cursor);
            cursor && contracts::isTxid(*cursor)) {
            state.cursor = std::string(*cursor);
        }
        if (s[key::epoch].isInt()) state.epoch = s[key::epoch].asInt();
        state.resync = s[key::resync].asBool(false);
        streams.emplace(std::string(value.nameAt(i)), state);
    }
    return streams;
}

}  // namespace

std::string_view noticeKindName(Notice::Kind kind) {
    switch (kind) {
        case Notice::Kind::rejected:
            return "rejected";
        case Notice::Kind::auth_required:
            return "auth_required";
        case Notice::Kind::update_required:
            return "update_required";
        case Notice::Kind::resync:
            return "resync";
    }
    return "rejected";
}

// Counts of 0 and 1 both give the base wait, and the upper bound of 20 keeps the shift small
// however long the failures go on. With a base of 1 s, 4 failures shift by 3 and wait 8 s; 10
// shift by 9, and 512 s is cut to the 5 minute limit.
int64_t retryDelayMs(int failures) {
    const int exponent = std::min(std::max(failures - 1, 0), 20);
    return std::min<int64_t>(contracts::kRetryBaseMs << exponent, contracts::kRetryMaxMs);
}

// --- construction ------------------------------------------------------------------------

std::shared_ptr<SyncEngine> openSyncEngine(EngineOptions options) {
    // The callback copies the user id and platform, because the options are moved into the engine
    // below while the replica keeps needing them.
    ReplicaStore replica(
        [userId = options.userId, platform = options.platform](const OutboxRecord& record) {
            return ApplyContext{userId, platform, record.createdAt};
        });
    // Rows go straight into the replica as they are read.
    StoreContents contents = options.storage->load(
        [&](StoredRowView&& stored) { replica.load(stored.table, std::move(stored.row)); });
    replica.finishLoading();
    // The constructor is private, so make_shared cannot reach it. The engine must still be owned
    // by a shared_ptr: sync() and the timers call shared_from_this and weak_from_this.
    return std::shared_ptr<SyncEngine>(
        new SyncEngine(std::move(options), std::move(contents), std::move(replica)));
}

// The clock is built from the members deviceId_ and wall_, as the options they came from are
// already moved out; both must stay declared before clock_. It resumes from the state saved with
// the last write, when there is one.
SyncEngine::SyncEngine(EngineOptions options, StoreContents contents, ReplicaStore replica)
    : deviceId_(std::move(options.deviceId)),
      userId_(std::move(options.userId)),
      platform_(std::move(options.platform)),
      storage_(std::move(options.storage)),
      transport_(std::move(options.transport)),
      wall_(base::wallOrSystem(std::move(options.wall))),
      newId_(options.newId ? std::move(options.newId)
                           : [](int64_t ms) { return contracts::newUuidV7(ms); }),
      timers_(std::move(options.timers)),
      pageSize_(std::clamp(options.pullPageSize.value_or(contracts::kPullPageSize), 1,
                           contracts::kPullPageSize)),
      clock_(contracts::hlcNode(deviceId_), wall_,
             contents.meta.contains(kClockKey)
                 ? contracts::ClockState::fromJson(contents.meta.at(kClockKey))
                 : contracts::ClockState{}),
      state_(std::move(replica)),
      timerAt_(kNoTimer),
      listeners_(lcSync),
      noticeListeners_(lcSync),
      statusListeners_(lcSync) {
    outbox_ = std::move(contents.outbox);
    std::sort(outbox_.begin(), outbox_.end(),
              [](const auto& a, const auto& b) { return a.seq < b.seq; });
    // Numbering goes on after the highest stored record, which the sort has put last: records 4
    // and 7 give 8. An empty outbox starts again at 1.
    nextSeq_ = outbox_.empty() ? 1 : outbox_.back().seq + 1;
    if (auto it = contents.meta.find(kStreamsKey); it != contents.meta.end()) {
        streams_ = readStreams(it->second);
    }
    // A block recorded under an older protocol than this client's does not survive an update.
    if (auto it = contents.meta.find(kBlockedKey); it != contents.meta.end()) {
        blocked_ = it->second[key::protocol].asInt(0) >= contracts::kProtocolVersion;
    }
    // Replays the pending writes over the loaded rows, so it must come after the outbox is in
    // sequence order.
    state_.rebuild(outbox_, {});
}

SyncEngine::~SyncEngine() {
    close();
}

// --- reading -----------------------------------------------------------------------------

std::vector<Row> SyncEngine::rows(Table table, const RowsQuery& query) const {
    std::vector<Row> out;
    // A workspace row is its own workspace, so that table is filtered by id.
    const Key workspaceColumn = table == Table::workspaces ? key::id : key::workspace_id;
    state_.viewRows(table).forEach([&](const Row& r) {
        if (!query.includeDeleted && !r[key::deleted_at].isNull()) return true;
        if (query.workspaceId) {
            JsonView ws = r[workspaceColumn];
            if (!ws.isString() || ws.asString() != *query.workspaceId) return true;
        }
        out.push_back(r);
        return true;
    });
    return out;
}

std::vector<std::string> SyncEngine::workspaces() const {
    std::set<std::string> ids;
    // Base rows, not the view: a membership changed only by a pending local write does not count
    // yet. The set drops duplicates and gives the ascending order.
    state_.baseRows(Table::memberships).forEach([&](const Row& r) {
        if (r[key::user_id].asString() == userId_ && r[key::user_id].isString() &&
            r[key::status].asString() == "active" && r[key::deleted_at].isNull() &&
            r[key::workspace_id].isString()) {
            ids.emplace(r[key::workspace_id].asString());
        }
        return true;
    });
    return {ids.begin(), ids.end()};
}

EngineStatus SyncEngine::status() const {
    EngineStatus status;
    status.syncing = running_.has_value();
    // Acknowledged records stay in the outbox until a complete cycle drops them, so the two counts
    // differ: three records with one acknowledged give 2 pending and an outbox of 3.
    status.pending = static_cast<int>(
        std::count_if(outbox_.begin(), outbox_.end(), [](const auto& r) { return !r.acked; }));
    status.outbox = static_cast<int>(outbox_.size());
    status.lastSyncAt = lastSyncAt_;
    status.lastError = lastError_;
    if (blocked_) status.blocked = "update_required";
    return status;
}

std::set<std::string> SyncEngine::pendingIds(Table table) const {
    std::set<std::string> ids;
    for (const OutboxRecord& record : outbox_) {
        if (record.acked || mutationTable(record.mutation) != table) continue;
        ids.emplace(record.mutation[key::id].asString());
        // A split touches two rows, the entry it cuts and the new one it creates, and both are
        // pending.
        if (mutationOp(record.mutation) == MutationOp::split_entry) {
            ids.emplace(record.mutation[key::new_id].asString());
        }
    }
    return ids;
}

std::function<void()> SyncEngine::subscribe(std::function<void(const TableSet&)> listener) {
    return listeners_.add(std::move(listener));
}

std::function<void()> SyncEngine::onNotice(std::function<void(const Notice&)> listener) {
    return noticeListeners_.add(std::move(listener));
}

std::function<void()> SyncEngine::onStatus(std::function<void(const EngineStatus&)> listener) {
    return statusListeners_.add(std::move(listener));
}

void SyncEngine::emitChanges(const TableSet& tables) {
    if (!tables.empty()) listeners_.notify(tables);
}

void SyncEngine::notify(const Notice& notice) {
    noticeListeners_.notify(notice);
}

// --- writing -----------------------------------------------------------------------------

WriteResult SyncEngine::write(const std::function<BuiltMutation(const MutationStamp&)>& build) {
    if (closed_) return WriteFailure{WriteFailure::Kind::closed, "sync engine is closed"};
    BuiltMutation built = RecordError{};
    int64_t t = 0;
    try {
        // One reading of the clock serves the stamp, the mutation id and the outbox record, so
        // they agree on the time.
        t = clock_.now();
        MutationStamp stamp{"", clock_.tick(), t};
        stamp.mutationId = newId_(t);
        built = build(stamp);
    } catch (const std::exception& e) {
        // The clock past its range, no random source: nothing is stored.
        return WriteFailure{WriteFailure::Kind::invalid, e.what()};
    }
    if (auto* error = std::get_if<RecordError>(&built)) {
        return WriteFailure{WriteFailure::Kind::invalid, error->text()};
    }
    // Stored, it could never be sent, and everything behind it would wait.
    if (const size_t bytes = contracts::toJsonText(std::get<Json>(built)).size();
        bytes > static_cast<size_t>(contracts::kMaxPushMutationBytes)) {
        return WriteFailure{WriteFailure::Kind::invalid,
                            "mutation of " + std::to_string(bytes) +
                                " bytes is larger than the backend accepts (" +
                                std::to_string(contracts::kMaxPushMutationBytes) + ")"};
    }
    OutboxRecord record{nextSeq_, std::get<Json>(built), t, 0, std::nullopt, false};
    try {
        // The clock state goes in the same commit as the record, so a restart cannot resume from a
        // clock older than a stamp already stored.
        commit({store_op::PutOutbox{record},
                store_op::PutMeta{kClockKey, clock_.snapshot().toJson()}});
    } catch (const LocalStoreError& e) {
        return WriteFailure{WriteFailure::Kind::storage, e.what()};
    }
    // A failed commit has returned above, so its sequence number is still free for the next write.
    ++nextSeq_;
    outbox_.push_back(record);
    // The record is in the outbox before listeners run, so one that reads status() or pendingIds()
    // finds it. The local copy is passed on because a listener may write again and make the vector
    // reallocate.
    emitChanges(state_.applyNew(record));
    schedule(contracts::kPushDebounceMs);
    return record.mutation;
}

// Looks for the row in the view, so one created by a write still pending counts as existing and a
// partial patch is enough. An error returned from the builder becomes an invalid result in
// write(), with nothing stored.
WriteResult SyncEngine::upsert(Table table, std::string_view id, JsonView patch,
                               std::optional<std::string_view> workspaceId) {
    return write([&](const MutationStamp& s) -> BuiltMutation {
        BuiltMutation built = buildUpsert(s, table, id, patch, workspaceId);
        // Where no row exists the upsert creates one: it must then make a whole row.
        if (const Json* record = std::get_if<Json>(&built); record && !state_.viewRow(table, id)) {
            if (auto missing = missingForInsert(*record)) return *missing;
        }
        return built;
    });
}

WriteResult SyncEngine::remove(Table table, std::string_view id,
                               std::optional<std::string_view> workspaceId) {
    return write([&](const MutationStamp& s) { return buildDelete(s, table, id, workspaceId); });
}

// The builder can ask for further ids, made from the stamp's own time. It runs inside write()'s
// try block, so an id source that throws gives an invalid result instead of an exception.
WriteResult SyncEngine::startTimer(const StartTimerFields& fields) {
    return write([&](const MutationStamp& s) {
        return buildStartTimer(s, fields, [&] { return newId_(s.nowMs); });
    });
}

WriteResult SyncEngine::stopTimer(const StopTimerFields& fields) {
    return write([&](const MutationStamp& s) { return buildStopTimer(s, fields); });
}

WriteResult SyncEngine::splitEntry(const SplitEntryFields& fields) {
    return write([&](const MutationStamp& s) {
        return buildSplitEntry(s, fields, [&] { return newId_(s.nowMs); });
    });
}

void SyncEngine::commit(std::vector<StoreOp> operations) {
    storage_->commit(operations);
}

// --- scheduling and the loop -------------------------------------------------------------

void SyncEngine::schedule(int64_t delayMs) {
    if (!timers_ || closed_) return;
    const int64_t due = wall_() + delayMs;
    // A timer due at 5000 stays for a request due at 5000 or 8000 and gives way to one due at
    // 2000. A write can thus bring a retry forward but not put it off.
    if (timer_ && timerAt_ <= due) return;  // the earliest request wins
    if (timer_) timers_->clear(*timer_);
    timerAt_ = due;
    timer_ = timers_->set(
        [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before the sync starts: otherwise the fired timer, with its due time in the
            // past, would make schedule() ignore each later request.
            self->timer_.reset();
            self->timerAt_ = kNoTimer;
            self->runScheduledSync();
        },
        delayMs);
}

void SyncEngine::runScheduledSync() {
    // Only the local store makes a sync throw: try again at the longest wait.
    base::detach(sync(), lcSync(), "scheduled sync", [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // A throw skips the scheduling at the end of runCycle, so the failure is counted and
            // the retry set here.
            ++self->failures_;
            self->schedule(contracts::kRetryMaxMs);
        }
    });
}

// Repeated pokes share the first one's timer, so a steady run of them cannot postpone the sync.
void SyncEngine::poke() {
    schedule(contracts::kPokeDebounceMs);
}

// A cycle in flight is not cut off; the loop sees the flag when that cycle returns. A second call
// changes nothing, so the destructor can close an engine already closed.
void SyncEngine::close() {
    closed_ = true;
    if (timer_ && timers_) timers_->clear(*timer_);
    timer_.reset();
    timerAt_ = kNoTimer;
}

QCoro::Task<CycleResult> SyncEngine::sync() {
    // The loop keeps the engine alive until it ends, whoever drops their reference meanwhile.
    auto self = shared_from_this();
    if (running_) {
        again_ = true;
        // Copied out because the loop resets running_ before it resumes those who wait; the copy
        // keeps the shared state alive.
        base::SharedCompletion<CycleResult> running = *running_;
        co_return co_await running;
    }
    base::SharedCompletion<CycleResult> completion;
    // Set before the listeners are told and before the first await, so a call to sync() from
    // either point joins this loop instead of starting a second.
    running_ = completion;
    statusListeners_.notify(status());
    CycleResult result;
    int pulled = 0;
    std::exception_ptr failure;
    try {
        do {
            // Cleared before the cycle, not after it, so a request that arrives while the cycle
            // runs is still seen by the loop condition. An incomplete cycle ends the loop even
            // with a request waiting, as going on at once would bypass the retry wait.
            again_ = false;
            result = co_await runCycle();
            pulled += result.pulled;
        } while (again_ && !closed_ && result.complete);
    } catch (...) {
        // Kept instead of thrown on, so that the loop's state is reset and the joined callers are
        // resumed first.
        failure = std::current_exception();
    }
    // Summed over the loop's cycles, as each result counts from zero: two cycles that each pull
    // half a page reach the limit together.
    if (pulled >= contracts::kPullPageSize) scheduleMemoryRelease();
    // Reset before anyone is told: status() then reads as not syncing, and a listener or resumed
    // caller that syncs again starts a new loop rather than joining a finished one.
    running_.reset();
    statusListeners_.notify(status());
    if (failure) {
        completion.fail(failure);
        std::rethrow_exception(failure);
    }
    completion.complete(result);
    co_return result;
}

QCoro::Task<CycleResult> SyncEngine::runCycle() {
    CycleResult result;
    if (closed_) co_return result;
    // Ends without touching the network or setting a timer, and the incomplete result stops the
    // loop.
    if (blocked_) {
        result.error = TransportErrorKind::protocol_outdated;
        co_return result;
    }
    const auto pushed = co_await pushAll(result);
    // A push the backend answered, even with a refusal of the whole batch, says nothing against
    // reading: the pull runs, so a device whose writes are refused still receives. Only a push
    // that found no usable backend (network, sign-in, throttling, an outdated protocol) ends
    // the cycle. (Size never fails the phase: a lone mutation too large is rejected.)
    Outcome pulled{Outcome::State::incomplete};
    if (!pushed || *pushed == TransportErrorKind::server ||
        *pushed == TransportErrorKind::invalid || *pushed == TransportErrorKind::forbidden) {
        pulled = co_await pullAll(result);
    }
    // A push error takes precedence over one from the pull, and it leaves the cycle incomplete
    // even when the pull got everything.
    if (pushed) {
        result.error = pushed;
    } else if (pulled.state == Outcome::State::failed) {
        result.error = pulled.kind;
    }
    result.complete = !pushed && pulled.state == Outcome::State::done;
    lastError_ = result.error;

    if (result.complete) {
        dropAcked();
        failures_ = 0;
        lastSyncAt_ = wall_();
        // What is left was not acknowledged, such as a write made while the pull ran, so the loop
        // goes round again without waiting for a timer.
        if (!outbox_.empty()) again_ = true;
    } else if (result.error != TransportErrorKind::protocol_outdated) {
        // Only an error counts as a failure and lengthens the wait: the third in a row waits 4 s.
        // A pull that merely has more to fetch goes on after the short interval, and an outdated
        // protocol sets no timer at all.
        if (result.error) {
            ++failures_;
            schedule(retryDelayMs(failures_));
        } else {
            schedule(contracts::kMinPullIntervalMs);
        }
    }
    co_return result;
}

// Has a timer of its own, because schedule() holds just one and would drop this request in favour
// of an earlier sync.
void SyncEngine::scheduleMemoryRelease() {
    if (!timers_) return;
    // Later, not now: the network thread frees the last page's reply, and the store's threads
    // their last commits, after the engine has gone on.
    timers_->set(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->releaseDownloadMemory();
        },
        kMemoryReleaseDelayMs);
}

// The allocator comes last, since it can return only what the store and the parse buffers have
// already freed.
void SyncEngine::releaseDownloadMemory() {
    qCDebug(lcSync) << "giving back what the download used";
    storage_->releaseMemory();
    contracts::releaseParseBuffers();
    base::returnFreeMemory();
}

// Takes the map as an argument, so new states can be written to the store before they replace
// streams_. A missing cursor or epoch is written as null, which readStreams turns back into none.
Json SyncEngine::streamsJson(const std::map<std::string, StreamState>& streams) const {
    JsonObjectBuilder all;
    for (const auto& [id, state] : streams) {
        JsonObjectBuilder s;
        s.set(key::cursor, state.cursor ? Json::string(*state.cursor) : Json());
        s.set(key::epoch, state.epoch ? Json(*state.epoch) : Json());
        s.set(key::resync, Json(state.resync));
        all.setNamed(id, s.build());
    }
    return all.build();
}

}  // namespace orvanta::sync
