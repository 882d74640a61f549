// The two phases of a sync cycle: pushing the outbox in batches and absorbing the answers, and
// pulling every stream page by page; with the rules for starting a stream again, forgetting
// workspaces and dropping acknowledged mutations.

#include <QString>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <variant>

#include "contracts/known_keys.h"
#include "contracts/sync_limits.h"
#include "contracts/value_types.h"
#include "sync/change_set.h"
#include "sync/engine_meta.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"

namespace orvanta::sync {

namespace key = contracts::key;
using contracts::JsonObjectBuilder;
using contracts::PullResponse;
using contracts::PushResponse;

namespace {

constexpr int kMaxPushBatchesPerCycle = 20;
constexpr int kMaxPullPagesPerStream = 10000;
// Pages merged into one commit: the store's cost per transaction (its sync to disk above all) is
// paid once for both, and memory still follows within two pages.
constexpr int kPagesPerCommit = 2;

// A failed call as the engine reads it: the transport's kind, "network" for anything else.
struct CallFailure {
    TransportErrorKind kind = TransportErrorKind::network;
    std::string message;
};

CallFailure failureOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SyncTransportError& e) {
        return {e.kind(), e.what()};
    } catch (const std::exception& e) {
        return {TransportErrorKind::network, e.what()};
    } catch (...) {
        return {TransportErrorKind::network, "unknown failure"};
    }
}

// Awaits a transport call: its answer, or how it failed.
template <typename T>
QCoro::Task<std::variant<T, CallFailure>> attempt(QCoro::Task<T> call) {
    std::exception_ptr error;
    try {
        co_return co_await std::move(call);
    } catch (...) {
        error = std::current_exception();
    }
    co_return failureOf(error);
}

// How a failed call is recorded and reported: its kind, then the transport's words. Stored text
// must be valid UTF-8, or the outbox could not be read back.
std::string failureText(TransportErrorKind kind, const std::string& message) {
    return contracts::truncateUtf16(
        QString::fromStdString(std::string(transportErrorKindName(kind)) + ": " + message)
            .toStdString(),
        kMaxLastErrorLength);
}

std::span<const Table> groupTables(const std::string& stream) {
    return stream.empty() ? contracts::userGroupTables() : contracts::workspaceGroupTables();
}

}  // namespace

void SyncEngine::applyChanges(const ChangeSet& changes, bool forceRebuild) {
    const std::vector<std::string> keys = changes.applyTo(state_);
    if (!keys.empty() || forceRebuild) emitChanges(state_.rebuild(outbox_, keys));
}

// --- push ----------------------------------------------------------------------------------

std::vector<OutboxRecord> SyncEngine::nextBatch(size_t limit) const {
    std::vector<OutboxRecord> batch;
    size_t bytes = 0;
    for (const OutboxRecord& record : outbox_) {
        if (record.acked) continue;
        const size_t size = contracts::toJsonText(record.mutation).size() + 1;  // and a comma
        if (!batch.empty() &&
            (batch.size() >= limit || bytes + size > contracts::kMaxPushMutationBytes)) {
            break;
        }
        batch.push_back(record);
        bytes += size;
    }
    return batch;
}

QCoro::Task<std::optional<TransportErrorKind>> SyncEngine::pushAll(CycleResult& result) {
    size_t limit = contracts::kMaxMutationsPerPush;
    for (int request = 0; request < kMaxPushBatchesPerCycle; ++request) {
        std::vector<OutboxRecord> batch = nextBatch(limit);
        if (batch.empty()) co_return std::nullopt;
        contracts::PushRequest pushRequest{deviceId_, contracts::kProtocolVersion, {}};
        for (const OutboxRecord& record : batch) pushRequest.mutations.push_back(record.mutation);

        const int64_t sentAt = wall_();
        auto answer = co_await attempt(transport_->push(std::move(pushRequest)));
        if (const auto* failure = std::get_if<CallFailure>(&answer)) {
            if (failure->kind == TransportErrorKind::payload_too_large) {
                if (batch.size() > 1) {
                    limit = (batch.size() + 1) / 2;
                } else {
                    // Retrying could never succeed, and everything behind it would wait.
                    rejectTooLarge(batch.front(), failure->message);
                    ++result.rejected;
                    limit = contracts::kMaxMutationsPerPush;
                }
                continue;
            }
            pushFailed(batch, failure->kind, failure->message);
            co_return failure->kind;
        }
        result.pushed += static_cast<int>(batch.size());
        if (!applyPush(batch, std::get<PushResponse>(answer), sentAt, wall_(), result)) {
            co_return TransportErrorKind::server;
        }
    }
    co_return std::nullopt;
}

void SyncEngine::rejectTooLarge(const OutboxRecord& record, const std::string& message) {
    commit({store_op::DeleteOutbox{record.seq}});
    std::erase_if(outbox_, [&](const auto& r) { return r.seq == record.seq; });
    emitChanges(state_.rebuild(outbox_, {}));
    notify(Notice{Notice::Kind::rejected,
                  contracts::ErrorCode::payload_too_large,
                  failureText(TransportErrorKind::payload_too_large, message),
                  record.mutation,
                  {}});
}

void SyncEngine::pushFailed(const std::vector<OutboxRecord>& batch, TransportErrorKind kind,
                            const std::string& message) {
    if (kind == TransportErrorKind::protocol_outdated) {
        block();
        return;
    }
    if (kind == TransportErrorKind::unauthenticated) notify({Notice::Kind::auth_required});
    const std::string text = failureText(kind, message);

    std::vector<StoreOp> operations;
    std::unordered_map<int64_t, OutboxRecord> copies;
    for (const OutboxRecord& sent : batch) {
        auto it = std::find_if(outbox_.begin(), outbox_.end(),
                               [&](const auto& r) { return r.seq == sent.seq; });
        if (it == outbox_.end()) continue;
        OutboxRecord copy = *it;
        ++copy.attempts;
        copy.lastError = text;
        operations.push_back(store_op::PutOutbox{copy});
        copies.emplace(copy.seq, std::move(copy));
    }
    if (operations.empty()) return;
    commit(std::move(operations));
    for (OutboxRecord& record : outbox_) {
        if (auto it = copies.find(record.seq); it != copies.end()) record = it->second;
    }
}

void SyncEngine::block() {
    commit(
        {store_op::PutMeta{kBlockedKey, JsonObjectBuilder()
                                            .set(key::reason, "update_required")
                                            .set(key::protocol, Json(contracts::kProtocolVersion))
                                            .build()}});
    blocked_ = true;
    notify({Notice::Kind::update_required});
}

bool SyncEngine::applyPush(const std::vector<OutboxRecord>& batch, const PushResponse& response,
                           int64_t sentAt, int64_t receivedAt, CycleResult& result) {
    clock_.measure(response.serverTime, sentAt, receivedAt);
    std::unordered_map<std::string_view, const contracts::PushResult*> results;
    for (const auto& r : response.results) results.emplace(r.mutationId, &r);

    ChangeSet changes;
    std::set<int64_t> refused;
    std::unordered_map<int64_t, OutboxRecord> acknowledged;
    std::vector<Notice> notices;
    bool allAnswered = true;
    for (const OutboxRecord& record : batch) {
        auto found = results.find(record.mutation[key::mutation_id].asString());
        if (found == results.end()) {
            allAnswered = false;
            continue;
        }
        const contracts::PushResult& answer = *found->second;
        const Table table = mutationTable(record.mutation);
        if (answer.status == contracts::PushStatus::rejected) {
            refused.insert(record.seq);
            ++result.rejected;
            const auto code = answer.code.value_or(contracts::ErrorCode::validation_failed);
            notices.push_back(
                Notice{Notice::Kind::rejected, code, answer.message, record.mutation, {}});
            // The backend holds no row for this mutation: drop our server copy of it.
            if (answer.row && answer.row->isNull() &&
                code != contracts::ErrorCode::idempotency_key_reused) {
                const std::string id(record.mutation[key::id].asString());
                if (changes.find(rowKey(table, id)) || state_.baseRow(table, id)) {
                    changes.remove(table, id, "");
                }
            }
        } else {
            ++result.acked;
            OutboxRecord copy = record;
            copy.acked = true;
            ++copy.attempts;
            copy.lastError.reset();
            acknowledged.emplace(copy.seq, std::move(copy));
        }
        // A returned row is kept only when it names its id.
        if (answer.row && answer.row->isObject() &&
            ((*answer.row)[key::id].isString() || (*answer.row)[key::id].isNumber())) {
            absorb(table, Row(*answer.row), changes, std::nullopt);
        }
    }

    std::vector<StoreOp> operations;
    for (int64_t seq : refused) operations.push_back(store_op::DeleteOutbox{seq});
    for (const auto& [seq, copy] : acknowledged) operations.push_back(store_op::PutOutbox{copy});
    changes.appendOperations(operations);
    operations.push_back(store_op::PutMeta{kClockKey, clock_.snapshot().toJson()});
    commit(std::move(operations));

    std::erase_if(outbox_, [&](const auto& r) { return refused.contains(r.seq); });
    for (OutboxRecord& record : outbox_) {
        if (auto it = acknowledged.find(record.seq); it != acknowledged.end()) record = it->second;
    }
    applyChanges(changes, !refused.empty());
    for (const Notice& notice : notices) notify(notice);
    return allAnswered;
}

void SyncEngine::absorb(Table table, const Row& row, ChangeSet& changes,
                        std::optional<std::string> stream, const ChangeSet* committing,
                        const contracts::SharedText& sentText) {
    if (!stream) {
        // A push answer may return rows of streams this engine does not follow (yet).
        if (!contracts::rowVisible(table, row.view(), userId_)) return;
        stream = contracts::rowStream(table, row.view());
        if (!stream || !streams_.contains(*stream)) return;
    }
    std::string id = rowIdText(row[key::id]);
    std::string rowKeyText = rowKey(table, id);
    Row local;
    if (const ChangeSet::Entry* pending = changes.find(rowKeyText)) {
        local = pending->row;
    } else if (const ChangeSet::Entry* committed =
                   committing ? committing->find(rowKeyText) : nullptr) {
        local = committed->row;
    } else {
        local = state_.baseRow(table, id);
    }
    Row merged = ReplicaStore::mergeRow(local, row);
    // The merge hands back the very row it was given when nothing of this device's is kept.
    contracts::SharedText text = merged == row ? sentText : contracts::SharedText();
    changes.put(std::move(rowKeyText),
                {table, std::move(id), *stream, std::move(merged), std::move(text)});
    const std::string_view newest = ReplicaStore::maxHlc(row[key::_hlc]);
    if (!newest.empty() && !clock_.receive(newest) && !warnedStampAhead_) {
        // The row is kept; only the clock refuses to follow. Said once: a bad peer's rows come
        // by the thousand.
        warnedStampAhead_ = true;
        qCWarning(lcSync) << "a received stamp runs more than"
                          << contracts::kMaxClockAheadMs / 3600000
                          << "h ahead of this device's clock; the clock does not follow it";
    }
}

// --- pull ----------------------------------------------------------------------------------

QCoro::Task<SyncEngine::Outcome> SyncEngine::pullAll(CycleResult& result) {
    const Outcome user = co_await pullStream("", result);
    if (user.state == Outcome::State::failed) co_return user;
    bool incomplete = user.state == Outcome::State::incomplete;

    const std::vector<std::string> active = workspaces();
    std::vector<std::string> gone;
    for (const auto& [stream, state] : streams_) {
        if (!stream.empty() && !std::binary_search(active.begin(), active.end(), stream)) {
            gone.push_back(stream);
        }
    }
    if (!gone.empty()) forget(gone);

    for (const std::string& workspace : active) {
        const Outcome outcome = co_await pullStream(workspace, result);
        if (outcome.state == Outcome::State::failed) co_return outcome;
        incomplete = incomplete || outcome.state == Outcome::State::incomplete;
    }
    co_return incomplete ? Outcome{Outcome::State::incomplete} : Outcome{};
}

struct SyncEngine::CommittingPages {
    ChangeSet changes;
    QCoro::Task<> commit;
};

// The work a pull pass has under way beside the page in hand: the following page, asked for
// early so that the backend prepares it meanwhile; pages merged and not yet committed; and the
// pages before them, being committed aside, oldest first.
struct SyncEngine::PullPass {
    std::optional<QCoro::Task<std::variant<PullResponse, CallFailure>>> next;
    ChangeSet merged;
    int mergedPages = 0;
    std::deque<CommittingPages> committing;
};

QCoro::Task<SyncEngine::Outcome> SyncEngine::pullStream(std::string stream, CycleResult& result) {
    PullPass pass;
    Outcome outcome;
    std::exception_ptr failed;
    try {
        outcome = co_await pullPages(stream, result, pass);
    } catch (...) {
        failed = std::current_exception();
    }
    // However the pass ended, what it left under way ends with it: pages committed go into
    // memory, pages merged but not committed are dropped (the pass that delivers them again
    // starts from the same cursor), and the early request is answered (its answer dropped). The
    // first failure counts.
    try {
        co_await settle(pass);
    } catch (...) {
        if (!failed) failed = std::current_exception();
    }
    if (pass.next) co_await std::move(*pass.next);
    if (failed) std::rethrow_exception(failed);
    co_return outcome;
}

QCoro::Task<SyncEngine::Outcome> SyncEngine::pullPages(const std::string& stream,
                                                       CycleResult& result, PullPass& pass) {
    std::optional<std::string> cursor;
    std::optional<int64_t> epoch;
    if (auto it = streams_.find(stream); it != streams_.end()) {
        if (!it->second.resync) cursor = it->second.cursor;
        epoch = it->second.epoch;
    }
    // A pass from no cursor is a full download: what it does not deliver leaves at its end.
    std::optional<UnseenRows> unseen;
    if (!cursor) unseen = baseRowsOf(stream);
    std::optional<contracts::KeysetPosition> after;
    std::optional<std::string> firstXmin;

    for (int page = 0; page < kMaxPullPagesPerStream; ++page) {
        std::variant<PullResponse, CallFailure> answer;
        // Only an answer awaited as it came measures the clock: one asked for early is picked
        // up late.
        std::optional<int64_t> sentAt;
        if (pass.next) {
            answer = co_await std::move(*pass.next);
            pass.next.reset();
        } else {
            contracts::PullRequest pullRequest{
                deviceId_, stream.empty() ? std::nullopt : std::optional(stream), cursor, after,
                pageSize_};
            sentAt = wall_();
            answer = co_await attempt(transport_->pull(std::move(pullRequest)));
        }
        if (const auto* failure = std::get_if<CallFailure>(&answer)) {
            co_await settle(pass);
            if (failure->kind == TransportErrorKind::forbidden && !stream.empty()) {
                forget({stream});
                co_return Outcome{};
            }
            if (failure->kind == TransportErrorKind::rate_limited) {
                co_return Outcome{Outcome::State::incomplete};
            }
            if (failure->kind == TransportErrorKind::protocol_outdated) block();
            if (failure->kind == TransportErrorKind::unauthenticated) {
                notify({Notice::Kind::auth_required});
            }
            co_return Outcome::failed(failure->kind);
        }
        const PullResponse* response = &std::get<PullResponse>(answer);
        const int64_t receivedAt = wall_();
        if (!firstXmin) firstXmin = response->roundXmin;

        const bool epochChanged = epoch && response->epoch != *epoch;
        const bool purgedPastCursor = cursor && response->purgeHorizon &&
                                      contracts::compareTxid(*cursor, *response->purgeHorizon) < 0;
        if (epochChanged || purgedPastCursor) {
            co_await settle(pass);
            markResync(stream, response->epoch);
            co_return Outcome{Outcome::State::incomplete};
        }

        if (response->hasMore && response->nextAfter && page + 1 < kMaxPullPagesPerStream) {
            contracts::PullRequest nextRequest{
                deviceId_, stream.empty() ? std::nullopt : std::optional(stream), cursor,
                response->nextAfter, pageSize_};
            // Asked for now, not once this page is applied: only then would the backend start
            // on it.
            pass.next.emplace(attempt(transport_->pull(std::move(nextRequest))));
        }
        result.pulled += static_cast<int>(response->changes.size());
        if (sentAt) clock_.measure(response->serverTime, *sentAt, receivedAt);
        // Merged while the pages before are still being committed, over their rows as if they
        // were in memory already: at most one commit is under way here, the ones before it
        // having gone into memory.
        mergePage(stream, *response, unseen ? &*unseen : nullptr,
                  pass.committing.empty() ? nullptr : &pass.committing.back().changes, pass.merged);
        if (++pass.mergedPages == kPagesPerCommit || !response->hasMore) {
            pass.mergedPages = 0;
            ChangeSet changes = std::exchange(pass.merged, ChangeSet());
            // Pages that change nothing are not worth a commit; the clock's fresh offset goes
            // with the next one (lost in a crash, it costs a measurement, nothing more).
            // Queued behind the commit under way: the store goes on from one to the next without
            // waiting for this thread, busy reading pages, to learn that the first has ended.
            if (!changes.empty()) pass.committing.push_back(commitPages(std::move(changes)));
            if (pass.committing.size() > 1) {
                const ChangeSet committed = co_await endCommit(pass);
                applyChanges(committed);
            }
        }
        if (!response->hasMore) {
            co_await settle(pass);
            finishRound(stream, *firstXmin, response->epoch, unseen ? &*unseen : nullptr);
            co_return Outcome{};
        }
        if (!response->nextAfter) co_return Outcome::failed(TransportErrorKind::server);
        after = response->nextAfter;
    }
    co_return Outcome::failed(TransportErrorKind::server);
}

SyncEngine::UnseenRows SyncEngine::baseRowsOf(const std::string& stream) const {
    UnseenRows rows;
    for (Table table : groupTables(stream)) {
        state_.baseRows(table).forEach([&](const Row& row) {
            if (contracts::rowStream(table, row.view()) != stream) return true;
            std::string id = rowIdText(row[key::id]);
            std::string rowKeyText = rowKey(table, id);
            rows.emplace(std::move(rowKeyText), std::pair(table, std::move(id)));
            return true;
        });
    }
    return rows;
}

void SyncEngine::mergePage(const std::string& stream, const PullResponse& page, UnseenRows* unseen,
                           const ChangeSet* committing, ChangeSet& changes) {
    changes.reserve(page.changes.size());
    for (const contracts::PullChange& change : page.changes) {
        absorb(change.table, change.row, changes, stream, committing, change.text);
        // A first download finds nothing to tick off.
        if (unseen && !unseen->empty()) {
            unseen->erase(rowKey(change.table, rowIdText(change.row[key::id])));
        }
    }
}

SyncEngine::CommittingPages SyncEngine::commitPages(ChangeSet changes) {
    std::vector<StoreOp> operations;
    operations.reserve(changes.size() + 1);
    changes.appendOperations(operations);
    operations.push_back(store_op::PutMeta{kClockKey, clock_.snapshot().toJson()});
    // Base changes only in the sync passes: what was merged still holds when the commit ends.
    // Local writes meanwhile go to the outbox, which the rebuild replays.
    QCoro::Task<> commit = storage_->commitAside(std::move(operations));
    return {std::move(changes), std::move(commit)};
}

QCoro::Task<ChangeSet> SyncEngine::endCommit(PullPass& pass) {
    CommittingPages pages = std::move(pass.committing.front());
    pass.committing.pop_front();
    co_await std::move(pages.commit);
    co_return std::move(pages.changes);
}

QCoro::Task<> SyncEngine::settle(PullPass& pass) {
    // Each commit is awaited, whatever became of the one before: memory takes what the store
    // took. Rows a failed commit held come again with the pass that follows.
    std::exception_ptr failed;
    while (!pass.committing.empty()) {
        try {
            const ChangeSet committed = co_await endCommit(pass);
            applyChanges(committed);
        } catch (...) {
            if (!failed) failed = std::current_exception();
        }
    }
    if (failed) std::rethrow_exception(failed);
}

void SyncEngine::finishRound(const std::string& stream, const std::string& cursor, int64_t epoch,
                             const UnseenRows* unseen) {
    ChangeSet removals;
    if (unseen) {
        for (const auto& [rowKeyText, place] : *unseen) {
            const auto& [table, id] = place;
            // Only what is still there, and still of this stream, leaves.
            const Row row = state_.baseRow(table, id);
            if (row && contracts::rowStream(table, row.view()) == stream) {
                removals.remove(table, id, stream);
            }
        }
    }
    const StreamState finished{cursor, epoch, false};
    if (removals.empty()) {
        if (auto it = streams_.find(stream); it != streams_.end() && it->second == finished) return;
    }
    auto streams = streams_;
    streams[stream] = finished;
    replaceStreams(std::move(streams), removals);
}

void SyncEngine::markResync(const std::string& stream, int64_t epoch) {
    auto streams = streams_;
    streams[stream] = StreamState{std::nullopt, epoch, true};
    commit({store_op::PutMeta{kStreamsKey, streamsJson(streams)}});
    streams_ = std::move(streams);
    notify(Notice{Notice::Kind::resync, {}, {}, {}, stream});
}

void SyncEngine::forget(const std::vector<std::string>& forgotten) {
    ChangeSet removals;
    for (Table table : contracts::workspaceGroupTables()) {
        state_.baseRows(table).forEach([&](const Row& row) {
            const auto stream = contracts::rowStream(table, row.view());
            if (stream &&
                std::find(forgotten.begin(), forgotten.end(), *stream) != forgotten.end()) {
                removals.remove(table, rowIdText(row[key::id]), *stream);
            }
            return true;
        });
    }
    auto streams = streams_;
    for (const std::string& stream : forgotten) streams.erase(stream);
    replaceStreams(std::move(streams), removals);
}

void SyncEngine::replaceStreams(std::map<std::string, StreamState> streams,
                                const ChangeSet& removals) {
    std::vector<StoreOp> operations;
    removals.appendOperations(operations);
    operations.push_back(store_op::PutMeta{kStreamsKey, streamsJson(streams)});
    commit(std::move(operations));
    streams_ = std::move(streams);
    applyChanges(removals);
}

void SyncEngine::dropAcked() {
    std::vector<StoreOp> operations;
    for (const OutboxRecord& record : outbox_) {
        if (record.acked) operations.push_back(store_op::DeleteOutbox{record.seq});
    }
    if (operations.empty()) return;
    commit(std::move(operations));
    std::erase_if(outbox_, [](const auto& r) { return r.acked; });
    emitChanges(state_.rebuild(outbox_, {}));
}

}  // namespace orvanta::sync
