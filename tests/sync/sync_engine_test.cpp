/*
 * Drives the sync engine through whole cycles against a scripted transport, timers fired by hand
 * and a local store. A write shows in the view at once and waits in the outbox; sync() pushes the
 * outbox in batches, then pulls the user's stream and the streams of the workspaces it names, page
 * by page. Scripted answers are used up one per request, in order, and once they run out the
 * transport answers normally, so a script has to be in place before the cycle it is meant for.
 * Afterwards the tests read the view, the stored contents and the timers' history, often after
 * reopening the engine.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroFuture>
#include <QPromise>

#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "contracts/sync_limits.h"
#include "engine_fixture.h"
#include "support/process_events_until.h"

namespace orvanta::sync {
namespace {

using namespace testing;
namespace key = contracts::key;
using contracts::ErrorCode;
using contracts::JsonObjectBuilder;
using contracts::PushStatus;
using Kind = TransportErrorKind;

TEST(RetryDelay, DoublesUpToFiveMinutes) {
    // The delay is 1000 ms doubled for each failure after the first: 5 failures give 1000 * 16 =
    // 16000. The ninth gives 256000, the tenth would give 512000 and is held at 300000. The count
    // of 1000 checks that the cap also holds where plain doubling would overflow 64 bits.
    const std::pair<int, int64_t> cases[] = {{1, 1000},    {2, 2000},    {5, 16000},    {9, 256000},
                                             {10, 300000}, {22, 300000}, {1000, 300000}};
    for (const auto& [failures, delay] : cases)
        EXPECT_EQ(retryDelayMs(failures), delay) << failures;
}

TEST(TransportErrorKind, FirstMatchingRuleWins) {
    struct Case {
        std::optional<int> status;
        std::optional<std::string_view> code;
        std::string_view message;
        Kind kind;
    };
    // Several cases match more than one rule, so the order of the rules decides: a 500 with code
    // PT413 is payload_too_large, although a bare 502 is a server failure. Likewise 408 counts as
    // network while 404, also a 4xx, is invalid. A status of 0 and a missing status both mean
    // network.
    const Case cases[] = {
        {403, "PT426", "", Kind::protocol_outdated},
        {426, {}, "", Kind::protocol_outdated},
        {500, "PT413", "", Kind::payload_too_large},
        {429, {}, "", Kind::rate_limited},
        {400, {}, "unauthenticated", Kind::unauthenticated},
        {401, {}, "", Kind::unauthenticated},
        {400, "42501", "", Kind::forbidden},
        {0, {}, "refused", Kind::network},
        {{}, {}, "", Kind::network},
        {408, {}, "", Kind::network},
        {404, {}, "", Kind::invalid},
        {502, {}, "", Kind::server},
    };
    for (const auto& c : cases) {
        // A missing status prints as -1, which keeps it apart from the case whose status is 0.
        EXPECT_EQ(transportErrorKind(c.status, c.code, c.message), c.kind)
            << c.status.value_or(-1) << " " << c.code.value_or("") << " " << c.message;
    }
}

TEST_F(EngineTest, OfflineWritesGoOutTogetherInOutboxOrder) {
    const std::string id = start();
    auto stopped = engine->stopTimer({.workspaceId = kWs, .id = id});
    ASSERT_TRUE(std::holds_alternative<Json>(stopped));
    EXPECT_FALSE(engine->row(Table::time_entries, id)[key::end_at].isNull());  // visible at once

    // Each sync() uses up one entry, so two cycles fail and the third finds the script empty and
    // succeeds.
    transport->pushScript = {Kind::network, Kind::network};
    for (int attempt = 1; attempt <= 2; ++attempt) {
        CycleResult failed = sync();
        EXPECT_EQ(failed.error, Kind::network);
        EXPECT_EQ(engine->status().lastError, Kind::network);
        EXPECT_EQ(engine->status().pending, 2);
    }
    // Read from the store rather than from the engine, to show that the attempt count and the
    // error text are saved and not just held in memory.
    const StoreContents stored = store->load();
    ASSERT_EQ(stored.outbox.size(), 2u);
    EXPECT_EQ(stored.outbox[0].attempts, 2);
    EXPECT_EQ(stored.outbox[0].lastError, "network: scripted failure");

    CycleResult ok = sync();
    EXPECT_TRUE(ok.complete);
    EXPECT_EQ(ok.pushed, 2);
    EXPECT_EQ(ok.acked, 2);
    // The two failed pushes are recorded as well, so the successful one is the third. Both
    // mutations are in it because a failed push leaves them in the outbox, and start has to come
    // before stop for the backend to have a timer to stop.
    ASSERT_EQ(transport->pushes.size(), 3u);
    const PushRequest& sent = transport->pushes.back();
    ASSERT_EQ(sent.mutations.size(), 2u);
    EXPECT_EQ(sent.mutations[0][key::op].asString(), "start_timer");
    EXPECT_EQ(sent.mutations[1][key::op].asString(), "stop_timer");
    EXPECT_EQ(engine->status().outbox, 0);
    EXPECT_TRUE(store->load().outbox.empty());
    EXPECT_FALSE(transport->pulls.empty());
}

TEST_F(EngineTest, FailedCyclesBackOffAndACompleteCycleResets) {
    // The sync() below takes the first failure and the four timers take the rest, each failed
    // cycle scheduling the next. A server failure lengthens the back-off just as a network failure
    // does.
    transport->pullScript = {Kind::network, Kind::network, Kind::network, Kind::network,
                             Kind::server};
    sync();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(timers->fireNext());
    EXPECT_EQ(timers->history, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000}));

    ASSERT_TRUE(timers->fireNext());  // succeeds: nothing more is scheduled
    EXPECT_TRUE(timers->empty());
    EXPECT_EQ(engine->status().lastError, std::nullopt);
    // A fresh failure shows that the count was reset: it waits 1000 ms, where a sixth failure in a
    // row would have waited 32000.
    transport->pullScript = {Kind::network};
    sync();
    EXPECT_EQ(timers->history.back(), 1000);
}

TEST_F(EngineTest, AWriteShortensAPendingBackOff) {
    transport->pullScript = {Kind::network, Kind::network, Kind::network};
    sync();
    timers->fireNext();
    timers->fireNext();  // the third failure waits 4000 ms
    // The write schedules a new timer at 1000 ms although the back-off still had 4000 to wait. The
    // history keeps each delay that was scheduled, which is why the 4000 is still listed.
    upsertTag(1);
    EXPECT_EQ(timers->history, (std::vector<int64_t>{1000, 2000, 4000, 1000}));
}

TEST_F(EngineTest, SyncDuringARunningLoopJoinsItForOneMoreCycle) {
    upsertTag(1);
    // The gate holds the push of the first cycle, so the two later calls are certain to meet a
    // running loop. Without the waiting write there would be no push to hold.
    transport->gate.emplace();
    SharedCompletion<bool> gate = *transport->gate;
    QCoro::Task<CycleResult> first = engine->sync();
    EXPECT_TRUE(engine->status().syncing);
    QCoro::Task<CycleResult> second = engine->sync();
    QCoro::Task<CycleResult> third = engine->sync();
    gate.complete(true);

    // Three callers share two cycles: the second and third calls both join the one extra cycle.
    // The first cycle has already emptied the outbox, so there is one push but two pulls.
    const CycleResult a = orvanta::testing::runTask(std::move(first));
    const CycleResult b = orvanta::testing::runTask(std::move(second));
    const CycleResult c = orvanta::testing::runTask(std::move(third));
    EXPECT_TRUE(a.complete && b.complete && c.complete);
    EXPECT_EQ(transport->pushes.size(), 1u);
    EXPECT_EQ(transport->pulls.size(), 2u);  // the user stream, once per cycle
    EXPECT_FALSE(engine->status().syncing);
}

TEST_F(EngineTest, StatusListenersHearASyncBeginAndEndEvenWhenNothingChanged) {
    std::vector<EngineStatus> heard;
    // The returned function ends the subscription; the third sync() comes after it and must add
    // nothing to the list.
    const auto stop = engine->onStatus([&](const EngineStatus& s) { heard.push_back(s); });
    transport->pullScript = {Kind::network};
    sync();
    sync();  // nothing to push, nothing pulled
    stop();
    sync();
    // Two syncs with a begin and an end each make four. The second pair is the one at risk, since
    // a listener told only of changed rows or counts would hear nothing from an idle sync.
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_TRUE(heard[0].syncing);
    EXPECT_FALSE(heard[1].syncing);
    EXPECT_EQ(heard[1].lastError, Kind::network);
    EXPECT_TRUE(heard[2].syncing);
    EXPECT_FALSE(heard[3].syncing);
    // The good cycle clears the error left by the failed one, and the listener sees that in the
    // same status that reports the end.
    EXPECT_EQ(heard[3].lastError, std::nullopt);
    EXPECT_TRUE(heard[3].lastSyncAt.has_value());
}

TEST_F(EngineTest, ACompleteCycleWithWritesMadeDuringItRunsAgain) {
    upsertTag(1);
    transport->gate.emplace();
    SharedCompletion<bool> gate = *transport->gate;
    QCoro::Task<CycleResult> running = engine->sync();
    upsertTag(2);  // written while the first push is in flight
    gate.complete(true);
    orvanta::testing::runTask(std::move(running));
    // The second tag is too late for the batch already in flight, so it needs a push of its own.
    // That push belongs to the same sync() call: no timer is fired and no second sync is asked
    // for.
    ASSERT_EQ(transport->pushes.size(), 2u);
    EXPECT_EQ(transport->pushes[0].mutations.size(), 1u);
    EXPECT_EQ(transport->pushes[1].mutations.size(), 1u);
    EXPECT_EQ(engine->status().outbox, 0);
}

TEST_F(EngineTest, OutdatedProtocolBlocksAcrossRestarts) {
    std::vector<Notice::Kind> notices;
    engine->onNotice([&](const Notice& n) { notices.push_back(n.kind); });
    upsertTag(1);
    transport->pushScript = {Kind::protocol_outdated};
    // Counted after the write, since a write may schedule a timer itself. An outdated protocol
    // must add none: retrying cannot help until the app is updated.
    const size_t scheduledBefore = timers->history.size();
    EXPECT_EQ(sync().error, Kind::protocol_outdated);
    EXPECT_EQ(notices, std::vector<Notice::Kind>{Notice::Kind::update_required});
    EXPECT_EQ(engine->status().blocked, "update_required");
    EXPECT_EQ(timers->history.size(), scheduledBefore);
    EXPECT_EQ(engine->status().pending, 1);

    reopen();
    EXPECT_EQ(engine->status().blocked, "update_required");
    // The block was read back from the store on opening, so this cycle reports the error without a
    // request, and the push count below stays at the one made before the restart.
    EXPECT_EQ(sync().error, Kind::protocol_outdated);
    EXPECT_EQ(transport->pushes.size(), 1u);  // nothing more was sent
    EXPECT_TRUE(std::holds_alternative<Json>(
        engine->upsert(Table::tags, v7(9), parseJson(R"({"name":"n"})"), kWs)));  // writes go on

    // A block recorded by an older protocol does not survive an update.
    store->commit(
        {store_op::PutMeta{"blocked", parseJson(R"({"reason":"update_required","protocol":0})")}});
    // The stored record is looked at on opening, so the engine has to be reopened for the changed
    // protocol number to count.
    reopen();
    EXPECT_EQ(engine->status().blocked, std::nullopt);
}

TEST_F(EngineTest, PushesGoOutInBatchesOfTwoHundred) {
    // 250 waiting writes make one full batch of 200 and a rest of 50, both sent within a single
    // cycle.
    for (int n = 0; n < 250; ++n) upsertTag(n);
    EXPECT_TRUE(sync().complete);
    ASSERT_EQ(transport->pushes.size(), 2u);
    EXPECT_EQ(transport->pushes[0].mutations.size(), 200u);
    EXPECT_EQ(transport->pushes[1].mutations.size(), 50u);
}

TEST_F(EngineTest, TooLargeBatchesAreHalved) {
    std::vector<std::string> written;
    for (int n = 0; n < 8; ++n) written.push_back(upsertTag(n));
    // The batch of 8 is refused, then its first 4, then the first 2 fail for another reason, which
    // ends the pushing. A refusal for size makes the engine halve and try again instead of ending
    // the cycle.
    transport->pushScript = {Kind::payload_too_large, Kind::payload_too_large, Kind::server};
    const CycleResult result = sync();
    std::vector<size_t> sizes;
    for (const auto& p : transport->pushes) sizes.push_back(p.mutations.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{8, 4, 2}));
    EXPECT_EQ(result.error, Kind::server);
    const StoreContents stored = store->load();
    // The first mutation was sent three times but counts one attempt, the one in the batch of 2.
    // The third was in the batches of 8 and 4, both refused for size, and so counts none.
    EXPECT_EQ(stored.outbox[0].attempts, 1);  // only the batch that failed otherwise counts
    EXPECT_EQ(stored.outbox[2].attempts, 0);

    EXPECT_TRUE(sync().complete);  // the next cycle starts again at full size
    EXPECT_EQ(transport->pushes[3].mutations.size(), 8u);
}

// A mutation the backend can never accept must not hold back the device: it is dropped like a
// rejection, what follows goes out, and the pull still runs.
TEST_F(EngineTest, ALoneMutationTooLargeIsRejectedAndTheRestGoOn) {
    std::vector<Notice> notices;
    engine->onNotice([&](const Notice& n) { notices.push_back(n); });
    const std::string tooLarge = upsertTag(0);
    // The local row has to be visible beforehand, or its absence after the rejection would prove
    // nothing.
    ASSERT_TRUE(engine->row(Table::tags, v7(5000)));
    for (int n = 1; n < 4; ++n) upsertTag(n);
    transport->pushScript = {Kind::payload_too_large, Kind::payload_too_large,
                             Kind::payload_too_large};
    const CycleResult result = sync();

    std::vector<size_t> sizes;
    for (const auto& p : transport->pushes) sizes.push_back(p.mutations.size());
    // Halving goes 4, 2, 1, and a batch of one cannot be halved, so that mutation is dropped as
    // rejected. The remaining three then go out together: the small batch size does not stick to
    // the mutations behind it.
    EXPECT_EQ(sizes, (std::vector<size_t>{4, 2, 1, 3}));
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.rejected, 1);
    EXPECT_EQ(result.acked, 3);
    EXPECT_FALSE(transport->pulls.empty());
    EXPECT_FALSE(engine->row(Table::tags, v7(5000)));  // the view follows the backend again
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Notice::Kind::rejected);
    EXPECT_EQ(notices[0].code, ErrorCode::payload_too_large);
    // The notice carries the dropped mutation itself, so a caller can tell which write was lost.
    EXPECT_EQ(notices[0].mutation[key::mutation_id].asString(), tooLarge);
    EXPECT_TRUE(notices[0].message && notices[0].message->starts_with("payload_too_large"));
    EXPECT_EQ(engine->status().outbox, 0);
}

TEST_F(EngineTest, AWriteLargerThanThePushLimitStoresNothing) {
    // 200 custom fields of 5,000 characters: a valid row, but a mutation of about 1 MB.
    JsonObjectBuilder fields;
    // Each field is within bounds on its own; it is the sum, 200 * 5000 = 1,000,000 characters
    // before names and quotes, that is too much.
    for (int n = 0; n < 200; ++n) {
        fields.setNamed("field_" + std::to_string(n), Json::string(std::string(5000, 'x')));
    }
    const Json patch = JsonObjectBuilder().set(key::custom_fields, fields.build()).build();
    const std::string id = start();
    const WriteResult written = engine->upsert(Table::time_entries, id, patch, kWs);
    ASSERT_TRUE(std::holds_alternative<WriteFailure>(written));
    EXPECT_EQ(std::get<WriteFailure>(written).kind, WriteFailure::Kind::invalid);
    EXPECT_NE(std::get<WriteFailure>(written).message.find("larger than the backend accepts"),
              std::string::npos)
        << std::get<WriteFailure>(written).message;
    // The one entry is the earlier start(). The refused write must add none, since a mutation that
    // can never be sent would otherwise wait in the outbox.
    EXPECT_EQ(store->load().outbox.size(), 1u);
    EXPECT_EQ(engine->status().pending, 1);
}

TEST_F(EngineTest, ARefusedPushStillLetsThePullRun) {
    // Rows for the user's stream are scripted under the empty key, those of a workspace under its
    // id.
    transport->rows[""] = {change(Table::memberships, membership(kWs))};
    upsertTag(1);
    transport->pushScript = {Kind::forbidden};
    const CycleResult result = sync();
    // The push error is what the cycle reports, yet the membership has arrived and the write is
    // still pending, so a refused push neither blocks reading nor loses the write.
    EXPECT_EQ(result.error, Kind::forbidden);
    EXPECT_EQ(engine->workspaces(), std::vector<std::string>{kWs});
    EXPECT_EQ(engine->status().pending, 1);
}

// A peer's far-future stamp is stored with its row, but this device's clock does not follow
// it, so its own later writes are stamped by its own time.
TEST_F(EngineTest, AFarFutureStampIsKeptButDoesNotMoveTheClock) {
    const std::string poisoned =
        R"({"id":")" + v7(42) + R"(","workspace_id":")" + kWs +
        R"(","name":"t","deleted_at":null,"_hlc":{"*":"9999999999999:0000:0000000b"}})";
    // The membership is needed for the tag to arrive at all, since it is what makes the engine
    // pull the workspace's stream.
    transport->rows[""] = {change(Table::memberships, membership(kWs))};
    transport->rows[kWs] = {change(Table::tags, poisoned)};
    EXPECT_TRUE(sync().complete);
    EXPECT_TRUE(engine->row(Table::tags, v7(42)));

    // Written after the pull, so a clock that had followed the peer would stamp this entry at or
    // after the peer's time and fail the bound below, which is the test's own time plus the
    // allowed lead.
    const WriteResult written = engine->startTimer({.workspaceId = kWs, .tz = "UTC"});
    ASSERT_TRUE(std::holds_alternative<Json>(written));
    const std::string stamp(std::get<Json>(written)[key::hlc].asString());
    EXPECT_LT(contracts::parseHlc(stamp).ms, wall + contracts::kMaxClockAheadMs);
    reopen();  // and the stored clock is not poisoned either
    EXPECT_LT(
        contracts::parseHlc(*contracts::ClockState::fromJson(store->load().meta.at("clock")).hlc)
            .ms,
        wall + contracts::kMaxClockAheadMs);
}

TEST_F(EngineTest, RejectedMutationLeavesTheViewWithANotice) {
    std::vector<Notice> notices;
    engine->onNotice([&](const Notice& n) { notices.push_back(n); });
    const std::string id = start();
    ASSERT_TRUE(engine->row(Table::time_entries, id));
    // A script entry can also be a function that builds the answer from the request, needed here
    // because a result is matched to its mutation by id.
    transport->pushScript.push_back([](const PushRequest& request) {
        PushResponse response{{}, "2027-01-15T08:00:00Z"};
        response.results.push_back({std::string(request.mutations[0][key::mutation_id].asString()),
                                    PushStatus::rejected, ErrorCode::forbidden, "no", Json()});
        return response;
    });
    const CycleResult result = sync();
    EXPECT_EQ(result.rejected, 1);
    // The row existed only through the local mutation. With that gone from the outbox and no row
    // from the backend, nothing is left to show.
    EXPECT_FALSE(engine->row(Table::time_entries, id));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Notice::Kind::rejected);
    EXPECT_EQ(notices[0].code, ErrorCode::forbidden);
    EXPECT_EQ(notices[0].message, "no");
    EXPECT_EQ(notices[0].mutation[key::op].asString(), "start_timer");
    EXPECT_EQ(engine->status().outbox, 0);
}

TEST_F(EngineTest, RejectionWithoutCodeIsReportedAsValidationFailed) {
    std::vector<Notice> notices;
    engine->onNotice([&](const Notice& n) { notices.push_back(n); });
    upsertTag(1);
    // The result holds no code, message or row. The engine fills in a code, so that the notice has
    // one, but leaves the message empty.
    transport->pushScript.push_back([](const PushRequest& request) {
        PushResponse response{{}, "2027-01-15T08:00:00Z"};
        response.results.push_back({std::string(request.mutations[0][key::mutation_id].asString()),
                                    PushStatus::rejected,
                                    {},
                                    {},
                                    {}});
        return response;
    });
    sync();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, ErrorCode::validation_failed);
    EXPECT_EQ(notices[0].message, std::nullopt);
}

TEST_F(EngineTest, RowsOfStreamsNeverPulledAreNotKept) {
    upsertTag(1);
    // v7(5001) is the tag that upsertTag(1) wrote, now returned by the backend with its
    // acknowledgement. No membership has been pulled, so no stream would keep this row up to date;
    // it goes from the view together with the acknowledged mutation.
    transport->pushScript.push_back([](const PushRequest& request) {
        PushResponse response = ScriptedTransport::acknowledgeAll(request);
        response.results[0].row = Json(parseJson(tag(v7(5001))));
        return response;
    });
    EXPECT_TRUE(sync().complete);
    EXPECT_FALSE(engine->row(Table::tags, v7(5001)));
    EXPECT_TRUE(store->load().rows.empty());
}

TEST_F(EngineTest, MissingResultCountsAsServerFailure) {
    upsertTag(1);
    upsertTag(2);
    // The last result is cut off, so two mutations were sent and one of them has no answer.
    transport->pushScript.push_back([](const PushRequest& request) {
        PushResponse response = ScriptedTransport::acknowledgeAll(request);
        response.results.pop_back();
        return response;
    });
    const CycleResult result = sync();
    EXPECT_EQ(result.error, Kind::server);
    EXPECT_EQ(result.acked, 1);
    // The unanswered mutation stays pending. In the store it is at index 1, behind the
    // acknowledged one, which is no longer counted as pending; its attempts stay at 0.
    EXPECT_EQ(engine->status().pending, 1);
    EXPECT_EQ(transport->pulls.size(), 1u);  // the pull still runs after a server failure
    EXPECT_EQ(store->load().outbox[1].attempts, 0);
}

TEST_F(EngineTest, WorkspaceStreamsFollowActiveMemberships) {
    transport->rows[""] = {change(Table::memberships, membership(kWs))};
    transport->rows[kWs] = {change(Table::tags, tag(v7(1))), change(Table::tags, tag(v7(2)))};
    std::vector<TableSet> emitted;
    engine->subscribe([&](const TableSet& tables) { emitted.push_back(tables); });
    EXPECT_TRUE(sync().complete);
    EXPECT_EQ(engine->workspaces(), std::vector<std::string>{kWs});
    EXPECT_EQ(engine->rows(Table::tags).size(), 2u);
    // The order is essential: the user's stream comes first because its memberships say which
    // workspace streams to pull, and both happen in the same cycle.
    ASSERT_EQ(transport->pulls.size(), 2u);
    EXPECT_EQ(transport->pulls[0].workspaceId, std::nullopt);
    EXPECT_EQ(transport->pulls[1].workspaceId, kWs);
    EXPECT_FALSE(emitted.empty());

    // The next pass is incremental from the first page's round_xmin.
    sync();
    EXPECT_EQ(transport->pulls[2].cursor, "100");

    // The membership ends: its workspace's rows and stream state go.
    transport->rows[""] = {change(
        Table::memberships,
        R"({"id":")" + v7(700) + R"(","status":"deactivated","_hlc":{"*":")" + hlcAt(5) + "\"}}")};
    EXPECT_TRUE(sync().complete);
    EXPECT_TRUE(engine->workspaces().empty());
    EXPECT_TRUE(engine->rows(Table::tags).empty());
}

TEST_F(EngineTest, NewEpochLeadsToAFullDownloadThatRemovesWhatItNoLongerDelivers) {
    std::vector<Notice> notices;
    engine->onNotice([&](const Notice& n) { notices.push_back(n); });
    transport->rows[""] = {change(Table::memberships, membership(kWs))};
    transport->rows[kWs] = {change(Table::tags, tag(v7(1))), change(Table::tags, tag(v7(2)))};
    EXPECT_TRUE(sync().complete);

    transport->epoch = 1;
    transport->rows[kWs] = {change(Table::tags, tag(v7(1)))};
    // This cycle finds the changed epoch and stops there. That is no failure, so there is no
    // error, and the next cycle is due after 2000 ms rather than the 1000 of a first failure.
    const CycleResult restarted = sync();
    EXPECT_FALSE(restarted.complete);
    EXPECT_EQ(restarted.error, std::nullopt);
    EXPECT_EQ(timers->history.back(), 2000);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].kind, Notice::Kind::resync);
    // Removal has to wait for the full download, since until then the engine cannot know which
    // rows are missing from it.
    EXPECT_EQ(engine->rows(Table::tags).size(), 2u);  // nothing removed yet

    // Cleared so that the loop below sees just the requests of the full download, which have no
    // cursor because they start from the beginning.
    transport->pulls.clear();
    EXPECT_TRUE(sync().complete);
    for (const auto& request : transport->pulls) EXPECT_EQ(request.cursor, std::nullopt);
    EXPECT_TRUE(engine->row(Table::tags, v7(1)));
    // The tag was not sent as deleted. It is removed because the completed download did not
    // contain it.
    EXPECT_FALSE(engine->row(Table::tags, v7(2)));
}

TEST_F(EngineTest, ForbiddenWorkspaceIsForgotten) {
    transport->rows[""] = {change(Table::memberships, membership(kWs))};
    transport->rows[kWs] = {change(Table::tags, tag(v7(1)))};
    sync();
    ASSERT_EQ(engine->rows(Table::tags).size(), 1u);
    // The first entry answers the user's stream normally, so that the refusal falls on the
    // workspace's stream.
    transport->pullScript.push_back([this](const PullRequest& r) { return transport->serve(r); });
    transport->pullScript.push_back(Kind::forbidden);
    // A refused workspace pull does not spoil the cycle, unlike a refused push, which is reported
    // as an error: the engine drops that workspace's rows from view and store and finishes.
    EXPECT_TRUE(sync().complete);
    EXPECT_TRUE(engine->rows(Table::tags).empty());
    EXPECT_TRUE(store->load().rows.size() == 1u);  // the membership only
}

TEST_F(EngineTest, RateLimitedPullEndsIncompleteAndRetriesSoon) {
    transport->pullScript = {Kind::rate_limited};
    const CycleResult result = sync();
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.error, std::nullopt);
    // The delay is 2000 ms and there is no error, so being rate limited is kept apart from the
    // failures that back off from 1000.
    EXPECT_EQ(timers->history, std::vector<int64_t>{2000});
}

TEST_F(EngineTest, UnauthenticatedAsksForSignIn) {
    std::vector<Notice::Kind> notices;
    engine->onNotice([&](const Notice& n) { notices.push_back(n.kind); });
    transport->pullScript = {Kind::unauthenticated};
    EXPECT_EQ(sync().error, Kind::unauthenticated);
    EXPECT_EQ(notices, std::vector<Notice::Kind>{Notice::Kind::auth_required});
}

TEST_F(EngineTest, ReadsFilterTheView) {
    transport->rows[""] = {change(Table::memberships, membership(kWs))};
    transport->rows[kWs] = {
        change(Table::time_entries, R"({"id":")" + v7(1) + R"(","workspace_id":")" + kWs +
                                        R"(","user_id":")" + kUser +
                                        R"(","deleted_at":"2027-01-01T00:00:00Z"})")};
    sync();
    start(kWs);
    start(kOtherWs);
    // There are three entries: a deleted one and a live one in kWs, and a live one in kOtherWs.
    // The workspace filter alone leaves 1, as deleted rows are left out unless asked for;
    // includeDeleted without a workspace gives all 3.
    EXPECT_EQ(engine->rows(Table::time_entries, {.workspaceId = kWs}).size(), 1u);
    EXPECT_EQ(engine->rows(Table::time_entries, {.includeDeleted = true}).size(), 3u);
    EXPECT_TRUE(engine->row(Table::time_entries, v7(1)));  // deleted rows stay readable

    auto split =
        engine->splitEntry({.workspaceId = kWs, .id = v7(2), .at = "2027-01-15T08:00:00Z"});
    ASSERT_TRUE(std::holds_alternative<Json>(split));
    // A split changes one entry and creates another, so both ids must show as pending; the new one
    // is known only from the result.
    const auto pending = engine->pendingIds(Table::time_entries);
    EXPECT_TRUE(pending.contains(v7(2)));
    EXPECT_TRUE(pending.contains(std::string(std::get<Json>(split)[key::new_id].asString())));
}

TEST_F(EngineTest, ListenerFailuresDoNotStopTheOthers) {
    int calls = 0;
    // Subscribed first, ahead of the counting listener, so that its exception would keep the other
    // from being called if it were let through. It must not escape from the write either.
    engine->subscribe([](const TableSet&) { throw std::runtime_error("listener bug"); });
    auto unsubscribe = engine->subscribe([&](const TableSet&) { ++calls; });
    upsertTag(1);
    EXPECT_EQ(calls, 1);
    unsubscribe();
    upsertTag(2);
    EXPECT_EQ(calls, 1);
}

TEST_F(EngineTest, ClosedEngineRefusesWritesAndSchedulesNothing) {
    engine->close();
    // A write after closing comes back as a failure value, not as an exception, and sync()
    // likewise returns a result with nothing pushed.
    auto written = engine->upsert(Table::tags, v7(1), parseJson("{}"), kWs);
    ASSERT_TRUE(std::holds_alternative<WriteFailure>(written));
    EXPECT_EQ(std::get<WriteFailure>(written).message, "sync engine is closed");
    EXPECT_TRUE(store->load().outbox.empty());
    EXPECT_EQ(sync().pushed, 0);
    EXPECT_TRUE(timers->empty());
}

TEST_F(EngineTest, InvalidWriteStoresNothing) {
    auto written = engine->startTimer({.workspaceId = kWs, .tz = ""});
    ASSERT_TRUE(std::holds_alternative<WriteFailure>(written));
    EXPECT_EQ(std::get<WriteFailure>(written).kind, WriteFailure::Kind::invalid);
    // Both the store and the engine's own count are checked, so an entry left in either one would
    // show.
    EXPECT_TRUE(store->load().outbox.empty());
    EXPECT_EQ(engine->status().outbox, 0);
}

TEST_F(EngineTest, WithoutTimersNothingStartsByItself) {
    // Set before reopen(), since the write has to go to an engine opened without timers.
    timers = nullptr;
    reopen();
    upsertTag(1);
    EXPECT_TRUE(transport->pushes.empty());
}

TEST_F(EngineTest, PageSizeIsClamped) {
    // Pairs of the size asked for and the size used: 0 is raised to 1, 5000 is cut to 1000, and 50
    // lies within the range and is kept.
    for (const auto& [asked, used] : {std::pair{0, 1}, std::pair{5000, 1000}, std::pair{50, 50}}) {
        // The engine is closed before the store it works on. The store is then opened under the
        // same name, and the engine directly, because the page size is given in its options.
        engine->close();
        store->close();
        store = openLocalStore(std::string("ov-") + kUser);
        EngineOptions options{store, transport, kDevice, kUser, "desktop", [this] { return wall; },
                              {},    nullptr,   asked};
        engine = openSyncEngine(std::move(options));
        // The transport is shared by all three rounds, so earlier requests are cleared to make the
        // first one recorded belong to this engine.
        transport->pulls.clear();
        sync();
        ASSERT_FALSE(transport->pulls.empty());
        EXPECT_EQ(transport->pulls[0].limit, used);
    }
}

// The user stream's page, then four pages of the workspace's stream with a tag each: v7(101) to
// v7(104).
void scriptFourTagPages(ScriptedTransport& transport) {
    transport.rows[""] = {change(Table::memberships, membership(kWs))};
    // Makes the answer for page n: a normally served response whose rows and paging fields are
    // replaced. The transport is held by reference and must outlive the script, while n and more
    // are copied because they change from page to page.
    auto page = [&transport](int n, bool more) {
        return [&transport, n, more](const PullRequest& request) {
            PullResponse response = transport.serve(request);
            response.changes = {change(Table::tags, tag(v7(100 + n)))};
            response.hasMore = more;
            if (more)
                response.nextAfter = contracts::KeysetPosition{"100", Table::tags, v7(100 + n)};
            return response;
        };
    };
    // Answers the user's stream, which is asked for first. Without it page 1 would be spent on
    // that request and the tag pages would all be one off.
    transport.pullScript.push_back(
        [&transport](const PullRequest& r) { return transport.serve(r); });
    for (int n = 1; n <= 4; ++n) transport.pullScript.push_back(page(n, n < 4));
}

// The next page is asked for while one is applied. When applying a page fails, the pass ends
// only once the page asked for early has been answered, and what was applied before stays.
TEST_F(EngineTest, TheNextPageIsAskedForWhileOneIsApplied) {
    scriptFourTagPages(*transport);
    // The test looks at the first operation of a commit. Pages 1 and 2 are committed together and
    // start with v7(101), so they pass; the next commit starts with v7(103) and is refused.
    reopenWithHooks()->refuse = [](const std::vector<StoreOp>& operations) {
        const auto* put = std::get_if<store_op::PutRow>(&operations.front());
        return put && put->id == v7(103);  // the commit of pages 3 and 4 fails
    };
    std::vector<size_t> askedWhenShown;
    // Notes how many requests had gone out each time tags were shown. The 5 expected below are one
    // for the user's stream and four for the tag pages, and the single entry means the refused
    // commit was not shown.
    const auto unsubscribe = engine->subscribe([&](const TableSet& tables) {
        if (tables.contains(Table::tags)) askedWhenShown.push_back(transport->pulls.size());
    });
    // A failing store ends the sync with an exception, unlike a failing transport, whose error is
    // returned in the result.
    EXPECT_THROW(sync(), LocalStoreError);
    unsubscribe();
    // Pages go to the store two at a time. Pages 3 and 4 came in and were merged while pages 1
    // and 2 were committed, so every page had been asked for when those were shown.
    EXPECT_EQ(askedWhenShown, std::vector<size_t>{5});
    EXPECT_EQ(transport->pulls.size(), 5u);
    // An empty script shows that page 4, asked for early, was answered although the commit of page
    // 3 failed.
    EXPECT_TRUE(transport->pullScript.empty());
    EXPECT_EQ(engine->rows(Table::tags).size(), 2u);
}

// Commits made aside wait until the test lets them through, in the order they were asked for.
class HeldAsideStore final : public LocalStore {
public:
    explicit HeldAsideStore(std::shared_ptr<LocalStore> inner) : inner_(std::move(inner)) {}

    // Counts commits when they are asked for, not when they are done, so a test can see one arrive
    // while an earlier one is still held.
    int asked = 0;
    bool holding() const { return !held_.empty(); }
    // Call this only while holding() is true, as there is no check for an empty queue. Finishing
    // the promise lets the waiting commitAside go on to its write.
    void releaseOldest() {
        held_.front()->finish();
        held_.pop_front();
    }

    StoreContents load(const std::function<void(StoredRowView&&)>& eachRow) override {
        return inner_->load(eachRow);
    }
    // Ordinary commits are passed straight on and are not counted, so they can reach the store
    // ahead of a held one.
    void commit(const std::vector<StoreOp>& operations) override { inner_->commit(operations); }
    // The operations are taken by value because the coroutine is suspended until the release, by
    // which time a caller's vector might be gone.
    QCoro::Task<> commitAside(std::vector<StoreOp> operations) override {
        ++asked;
        auto release = std::make_shared<QPromise<void>>();
        release->start();
        // Taken before the promise is moved into the queue, since release is empty after that.
        QFuture<void> released = release->future();
        held_.push_back(std::move(release));
        co_await released;
        inner_->commit(operations);
    }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<LocalStore> inner_;
    std::deque<std::shared_ptr<QPromise<void>>> held_;
};

// The store goes on from one commit to the next: the commit of pages 3 and 4 is asked for while
// that of pages 1 and 2 is still under way, not once the engine has learnt of its end.
TEST_F(EngineTest, PageCommitsQueueBehindTheOneUnderWay) {
    scriptFourTagPages(*transport);
    // The fixture's engine must let go first, so that one engine at a time works on the store; the
    // store itself stays open inside the holding one.
    engine->close();
    auto held = std::make_shared<HeldAsideStore>(store);
    openEngine(held);
    QCoro::Task<CycleResult> syncing = engine->sync();
    using orvanta::testing::processEventsUntil;
    ASSERT_TRUE(processEventsUntil([&] { return held->asked == 1; }));  // the user stream's
    // The membership in this commit leads to the workspace's pages, so the sync could not get to
    // them while it was held.
    held->releaseOldest();
    // Pages 3 and 4 go to the store while pages 1 and 2, held, are still under way.
    EXPECT_TRUE(processEventsUntil([&] { return held->asked == 3; }));
    // Whatever came of that, every commit is let through and the sync ends.
    ASSERT_TRUE(processEventsUntil([&] {
        // The condition is checked again and again, letting one commit through each time. The
        // holding() test covers the rounds in which the queue is empty because the engine has not
        // asked for its next commit yet.
        if (held->holding()) held->releaseOldest();
        return syncing.isReady();
    }));
    // One membership and four tags make 5 pulled rows.
    EXPECT_EQ(orvanta::testing::runTask(std::move(syncing)).pulled, 5);
    EXPECT_EQ(engine->rows(Table::tags).size(), 4u);
}

// A page is merged while the pages before are still being committed (two at a time), over their
// rows: a row sent on the first and the third page keeps, column by column, the newer value, in
// memory and in the store.
TEST_F(EngineTest, APageMergesOverTheRowsOfThePageStillBeingCommitted) {
    transport->rows[""] = {change(Table::memberships, membership(kWs))};
    const std::string id = v7(100);
    // The name has a stamp of its own; the other columns go by "*".
    const auto tagRow = [&](const std::string& name, int nameStamp, const std::string& archived,
                            int otherStamp) {
        return change(Table::tags, R"({"id":")" + id + R"(","workspace_id":")" + kWs +
                                       R"(","name":")" + name + R"(","archived_at":)" + archived +
                                       R"(,"deleted_at":null,"_hlc":{"*":")" + hlcAt(otherStamp) +
                                       R"(","name":")" + hlcAt(nameStamp) + "\"}}");
    };
    // The quotes belong to the value: tagRow puts it into the JSON as it is, which also lets the
    // other rows pass a bare null, and the check below compares JSON text.
    const std::string archived = R"("2026-01-02T00:00:00.000Z")";
    // Page 3 has the older name (stamp 3 against 5) but the newer archived_at (6 against 5). The
    // merged row must therefore be "newer" and archived; taking either row whole would get one
    // column wrong. Page 2 fills up the first commit, so that page 3 falls into the next one.
    const std::vector<PullChange> pages[] = {
        {tagRow("newer", 5, "null", 5)},
        {change(Table::tags, tag(v7(102)))},
        {tagRow("older", 3, archived, 6), change(Table::tags, tag(v7(101)))},
    };
    transport->pullScript.push_back([this](const PullRequest& r) { return transport->serve(r); });
    for (size_t n = 0; n < std::size(pages); ++n) {
        const bool more = n + 1 < std::size(pages);
        transport->pullScript.push_back([this, &pages, n, more](const PullRequest& request) {
            PullResponse response = transport->serve(request);
            response.changes = pages[n];
            response.hasMore = more;
            // The same position will do for each page, because the script hands out its pages in
            // turn and replaces the served rows.
            if (more) response.nextAfter = contracts::KeysetPosition{"100", Table::tags, v7(100)};
            return response;
        });
    }
    EXPECT_TRUE(sync().complete);

    // Used twice: the first call checks the rows in memory, the second, after reopening, those
    // loaded from the store.
    const auto expectMerged = [&] {
        const Row merged = engine->row(Table::tags, id);
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged[key::name].asString(), "newer");
        EXPECT_EQ(contracts::toJsonText(merged[key::archived_at]), archived);
        EXPECT_TRUE(engine->row(Table::tags, v7(101)));
        EXPECT_TRUE(engine->row(Table::tags, v7(102)));
    };
    expectMerged();
    reopen();
    expectMerged();
}

// A page's rows are committed aside while the event loop runs on: a local write made meanwhile
// is kept beside them and goes out with the next push.
TEST_F(EngineTest, AWriteMadeWhileAPageCommitsAsideIsKeptBesideIt) {
    std::string written;
    // The hook can run for more than one commit; the check for an empty id keeps it to a single
    // write, whose mutation id is then looked for in the push.
    reopenWithHooks()->meanwhile = [&] {
        if (written.empty()) written = upsertTag(1);
    };
    transport->rows[""] = {change(Table::memberships, membership(kWs))};
    transport->rows[kWs] = {change(Table::tags, tag(v7(1)))};

    sync();
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(engine->row(Table::tags, v7(1)));
    // The write was made during the pull, after that cycle's chance to push, yet one sync() sends
    // it: the engine runs another cycle for writes made meanwhile.
    ASSERT_EQ(transport->pushes.size(), 1u);
    ASSERT_EQ(transport->pushes[0].mutations.size(), 1u);
    EXPECT_EQ(transport->pushes[0].mutations[0][key::mutation_id].asString(), written);
    reopen();
    EXPECT_TRUE(engine->row(Table::memberships, v7(700)));
    EXPECT_TRUE(engine->row(Table::tags, v7(1)));
}

}  // namespace
// A download fills the store's caches and the allocator's pools: a moment after it ends, once
// the threads that carried it have let go, the engine gives that memory back. A small pull keeps
// what it has.
TEST_F(EngineTest, ADownloadGivesBackWhatItBorrowedAMomentAfterItEnds) {
    transport->rows[""] = {change(Table::memberships, membership(kWs))};
    transport->rows[kWs] = {change(Table::tags, tag(v7(2000)))};
    int released = 0;
    reopenWithHooks()->released = [&] { ++released; };
    sync();
    // Fires until no timer is left, so a release that had merely been scheduled by the small pull
    // would have happened by now.
    while (timers->fireNext()) {
    }
    EXPECT_EQ(released, 0);

    // Starts at 1 because one tag is there already, which brings the workspace to exactly
    // kPullPageSize tags, enough to count as a download.
    for (int n = 1; n < contracts::kPullPageSize; ++n) {
        transport->rows[kWs].push_back(change(Table::tags, tag(v7(2000 + n))));
    }
    sync();
    // Still none right after the sync: the release comes from a timer, not from the end of the
    // cycle.
    EXPECT_EQ(released, 0);
    // Stops at the first release, or when the timers run out, so a release that never comes fails
    // the check below instead of looping forever.
    while (released == 0 && timers->fireNext()) {
    }
    EXPECT_EQ(released, 1);
}

}  // namespace orvanta::sync
