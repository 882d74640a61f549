// The snapshot's rules over a real engine whose replica a scripted transport fills.

#include <gtest/gtest.h>

#include "contracts/datetime.h"
#include "contracts/known_keys.h"
#include "sync/engine_fixture.h"
#include "tracker/snapshot_reader.h"

namespace orvanta::tracker {
namespace {

using namespace orvanta::sync::testing;
using contracts::Json;
using contracts::Table;
namespace key = contracts::key;

std::string stamp() {
    return R"("deleted_at":null,"_hlc":{"*":")" + hlcAt(1) + "\"}";
}

PullChange project(int n, const std::string& name, const std::string& extra) {
    return change(Table::projects, R"({"id":")" + v7(300 + n) + R"(","workspace_id":")" + kWs +
                                       R"(","name":")" + name + "\"," + extra + stamp() + "}");
}

PullChange timeEntry(int n, const std::string& start, const std::string& end,
                     const std::string& extra = "", const std::string& ws = kWs) {
    return PullChange{
        Table::time_entries,
        entry(v7(n), start, end, R"(,"description":"d)" + std::to_string(n) + "\"" + extra, ws),
        {}};
}

class SnapshotRulesTest : public EngineTest {
protected:
    // Serves the rows, the server's clock reading `serverTime`.
    void serve(std::vector<PullChange> workspaceRows,
               std::string serverTime = "2027-01-15T08:00:00.000Z",
               std::vector<PullChange> userRows = {}) {
        userRows.push_back(change(Table::memberships, membership(kWs)));
        transport->rows[""] = std::move(userRows);
        workspaceRows.push_back(
            change(Table::workspaces,
                   R"({"id":")" + std::string(kWs) + R"(","name":"Studio",)" + stamp() + "}"));
        transport->rows[kWs] = std::move(workspaceRows);
        for (int call = 0; call < 2; ++call) {
            transport->pullScript.push_back([this, serverTime](const PullRequest& request) {
                PullResponse page = transport->serve(request);
                page.serverTime = serverTime;
                return page;
            });
        }
        ASSERT_TRUE(sync().complete);
    }

    Snapshot build(const std::string& zone = "UTC", std::optional<Json> idle = std::nullopt) {
        return signedInSnapshot(*engine, kUser, "ann@orvanta.test", wall, zone, std::move(idle));
    }
};

TEST_F(SnapshotRulesTest, RecentEntriesAreTheLatestTenStoppedOnesOfTheDefaultWorkspace) {
    std::vector<PullChange> rows;
    for (int n = 1; n <= 12; ++n) {
        const std::string day = "2027-01-" + std::string(n < 10 ? "0" : "") + std::to_string(n);
        rows.push_back(timeEntry(n, day + "T09:00:00.000Z", "\"" + day + "T10:00:00.000Z\"",
                                 n == 12 ? R"(,"type":"break")" : ""));
    }
    rows.push_back(timeEntry(20, "2027-01-15T07:00:00.000Z", "null"));
    rows.push_back(
        timeEntry(21, "2027-01-14T09:00:00.000Z", "\"2027-01-14T10:00:00.000Z\"", "", kOtherWs));
    serve(rows);
    const Snapshot s = build();
    ASSERT_EQ(s.recent.size(), kRecentEntries);
    EXPECT_EQ(s.recent[0].id, v7(12));
    EXPECT_EQ(s.recent[0].type, "break");
    EXPECT_EQ(s.recent[9].id, v7(3));
    ASSERT_TRUE(s.running);
    EXPECT_EQ(s.running->id, v7(20));
    EXPECT_EQ(s.workspaces, (std::vector<WorkspaceChoice>{{kWs, "Studio"}}));
    EXPECT_EQ(s.workspaceId, kWs);
}

TEST_F(SnapshotRulesTest, HistoryPagesHoldWholeLocalDaysWithTheirWorkTotals) {
    // An hour at 09:00, 11:00 and 23:00 UTC each day from the 1st to the 15th of January 2027
    // (a Friday); on the 15th also a break and an entry whose end came to lie before its start.
    std::vector<PullChange> rows;
    int n = 0;
    for (int day = 1; day <= 15; ++day) {
        const std::string date =
            "2027-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        for (const char* hour : {"09", "11", "23"}) {
            rows.push_back(timeEntry(++n, date + "T" + hour + ":00:00.000Z",
                                     "\"" + date + "T" + hour + ":59:59.000Z\""));
        }
    }
    rows.push_back(timeEntry(++n, "2027-01-15T10:00:00.000Z", "\"2027-01-15T10:30:00.000Z\"",
                             R"(,"type":"break")"));
    const std::string toFix = v7(++n);
    rows.push_back(timeEntry(n, "2027-01-15T13:00:00.000Z", "\"2027-01-15T12:00:00.000Z\""));
    // A profile whose week starts on Sunday.
    serve(rows, "2027-01-15T08:00:00.000Z",
          {change(Table::profiles,
                  R"({"id":")" + std::string(kUser) + R"(","week_start":0,)" + stamp() + "}")});

    const int64_t now = engine->timerNow();
    const HistoryPage first = historyPage(*engine, kUser, kWs, std::nullopt, now, "UTC");
    // Whole days of at least the page's entries: the 15th (5) and the 14th to the 3rd (36).
    ASSERT_EQ(first.days.size(), 13u);
    EXPECT_EQ(first.days.front().date, "2027-01-15");
    EXPECT_EQ(first.days.front().entries.size(), 5u);
    EXPECT_EQ(first.days.front().workS, 3 * 3599) << "breaks and entries to fix count none";
    const auto fix =
        std::find_if(first.days.front().entries.begin(), first.days.front().entries.end(),
                     [&](const EntryView& e) { return e.id == toFix; });
    ASSERT_NE(fix, first.days.front().entries.end());
    EXPECT_TRUE(fix->needsFixing);
    EXPECT_EQ(first.days.back().date, "2027-01-03");
    // The week from Sunday the 10th to Friday the 15th.
    EXPECT_EQ(first.weekWorkS, 6 * 3 * 3599);
    ASSERT_EQ(first.nextBeforeMs, contracts::parseDateTime("2027-01-03T00:00:00Z"));

    const HistoryPage second = historyPage(*engine, kUser, kWs, first.nextBeforeMs, now, "UTC");
    ASSERT_EQ(second.days.size(), 2u);
    EXPECT_EQ(second.days[0].date, "2027-01-02");
    EXPECT_EQ(second.days[1].entries.size(), 3u);
    EXPECT_FALSE(second.nextBeforeMs);
    EXPECT_FALSE(second.weekWorkS) << "the week's total comes with the first page";

    // In Berlin 23:00 UTC is the next day: the 15th's last hour makes a day of its own.
    const HistoryPage berlin = historyPage(*engine, kUser, kWs, std::nullopt, now, "Europe/Berlin");
    EXPECT_EQ(berlin.days.front().date, "2027-01-16");
    EXPECT_EQ(berlin.days.front().entries.size(), 1u);
}

TEST_F(SnapshotRulesTest, HistoryDaysFollowTheZoneAcrossAClockChange) {
    // Berlin moves its clocks forward in the night to the 28th of March 2027: both entries start
    // at 00:30 local time, on two days, 23 hours apart.
    serve({timeEntry(1, "2027-03-27T23:30:00.000Z", "\"2027-03-27T23:45:00.000Z\""),
           timeEntry(2, "2027-03-28T22:30:00.000Z", "\"2027-03-28T22:45:00.000Z\"")});
    const HistoryPage page =
        historyPage(*engine, kUser, kWs, std::nullopt, engine->timerNow(), "Europe/Berlin");
    ASSERT_EQ(page.days.size(), 2u);
    EXPECT_EQ(page.days[0].date, "2027-03-29");
    EXPECT_EQ(page.days[1].date, "2027-03-28");
    // A page before the 29th begins at its local midnight, 22:00 UTC in summer time.
    const HistoryPage before =
        historyPage(*engine, kUser, kWs, contracts::parseDateTime("2027-03-28T22:00:00Z"),
                    engine->timerNow(), "Europe/Berlin");
    ASSERT_EQ(before.days.size(), 1u);
    EXPECT_EQ(before.days[0].date, "2027-03-28");
}

TEST_F(SnapshotRulesTest, TodayFollowsTheServerCorrectedClock) {
    // The local clock reads 00:00:30 of the 16th; the backend's, 23:59:30 of the 15th.
    wall = *contracts::parseDateTime("2027-01-16T00:00:30Z");
    serve({timeEntry(1, "2027-01-15T09:00:00.000Z", "\"2027-01-15T09:30:00.400Z\""),
           timeEntry(2, "2027-01-15T11:00:00.000Z", "\"2027-01-15T11:10:00.000Z\"",
                     R"(,"type":"break")"),
           timeEntry(3, "2027-01-16T00:00:10.000Z", "\"2027-01-16T00:00:20.000Z\""),
           timeEntry(4, "2027-01-15T12:00:00.000Z", "\"2027-01-15T11:00:00.000Z\"")},
          "2027-01-15T23:59:30.000Z");
    const Snapshot s = build();
    EXPECT_EQ(s.clockOffsetMs, -60000);
    EXPECT_EQ(s.today, "2027-01-15");
    // The break and the next day's entry do not count; an end before its start counts 0.
    EXPECT_EQ(s.todayStoppedS, 1800);
    EXPECT_EQ(build("Asia/Tokyo").today, "2027-01-16");
}

TEST_F(SnapshotRulesTest, ProjectChoicesListLiveProjectsByNameWithTheirClients) {
    const std::string liveClient = v7(400);
    serve(
        {change(Table::clients, R"({"id":")" + liveClient + R"(","workspace_id":")" + kWs +
                                    R"(","name":"Acme",)" + stamp() + "}"),
         change(Table::clients, R"({"id":")" + v7(401) + R"(","workspace_id":")" + kWs +
                                    R"(","name":"Gone","deleted_at":"2027-01-01T00:00:00Z",)"
                                    R"("_hlc":{"*":")" +
                                    hlcAt(1) + "\"}}"),
         project(1, "zebra", R"("color":"#112233","client_id":")" + liveClient + "\","),
         project(2, "Apple", R"("client_id":")" + v7(401) + "\","),
         project(3, "archived", R"("archived_at":"2027-01-01T00:00:00Z",)"),
         project(4, "also archived", R"("archived_at":"2027-01-01T00:00:00Z",)"),
         timeEntry(9, "2027-01-15T07:00:00.000Z", "null", R"(,"project_id":")" + v7(303) + "\"")});
    const Snapshot s = build();
    ASSERT_EQ(s.projects.size(), 3u);
    EXPECT_EQ(s.projects[0], (ProjectChoice{v7(302), "Apple", "#888888", std::nullopt}));
    EXPECT_EQ(s.projects[1].name, "archived");  // the running entry's project
    EXPECT_EQ(s.projects[2], (ProjectChoice{v7(301), "zebra", "#112233", "Acme"}));
}

TEST_F(SnapshotRulesTest, TheIdleRecordShowsOnlyForTheRunningEntryOnceTheUserIsBack) {
    serve({timeEntry(9, "2027-01-15T07:00:00.000Z", "null")});
    const auto record = [](const std::string& entryId, const char* returnMs) {
        return contracts::parseJson(R"({"entryId":")" + entryId +
                                    R"(","idleStartMs":1,"returnMs":)" + returnMs + "}");
    };
    EXPECT_TRUE(build("UTC", record(v7(9), "2")).idle);
    EXPECT_FALSE(build("UTC", record(v7(9), "null")).idle);
    EXPECT_FALSE(build("UTC", record(v7(8), "2")).idle);
}

TEST_F(SnapshotRulesTest, PendingIdsAndSyncStateComeFromTheEngine) {
    serve({});
    const std::string id = start();
    transport->pushScript = {sync::TransportErrorKind::network};
    sync();
    Snapshot s = build();
    EXPECT_EQ(s.pendingIds, std::vector{id});
    EXPECT_EQ(s.sync.pending, 1);
    EXPECT_TRUE(s.sync.offline);
    EXPECT_FALSE(s.sync.failed);
    transport->pushScript = {sync::TransportErrorKind::server};
    sync();
    s = build();
    EXPECT_FALSE(s.sync.offline);
    EXPECT_TRUE(s.sync.failed);
}

}  // namespace
}  // namespace orvanta::tracker
