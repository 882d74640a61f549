#include <gtest/gtest.h>

#include <map>
#include <random>

#include "contracts/known_keys.h"
#include "fixtures.h"
#include "sync/replica_store.h"

namespace orvanta::sync {
namespace {

using namespace testing;
namespace key = contracts::key;
using contracts::toJsonText;

ReplicaStore makeStore() {
    return ReplicaStore([](const OutboxRecord& r) { return context(r.createdAt); });
}

OutboxRecord outbox(int64_t seq, Json mutation) {
    return OutboxRecord{seq, std::move(mutation), 0, 0, {}, false};
}

Json start(int n, const std::string& startAt, const std::string& ws = kWs) {
    return parseJson(R"({"op":"start_timer","mutation_id":")" + v7(1000 + n) +
                     R"(","workspace_id":")" + ws + R"(","hlc":")" + hlcAt(n) + R"(","id":")" +
                     v7(n) + R"(","start_at":")" + startAt +
                     R"(","project_id":null,"task_id":null,"description":"","tag_ids":[],)"
                     R"("billable":false,"custom_fields":{},"tz":"UTC"})");
}

Json stop(int n, int id, const std::string& endAt) {
    return parseJson(R"({"op":"stop_timer","mutation_id":")" + v7(1000 + n) +
                     R"(","workspace_id":")" + kWs + R"(","hlc":")" + hlcAt(n) + R"(","id":")" +
                     v7(id) + R"(","end_at":")" + endAt + "\"}");
}

std::vector<std::string> viewIds(const ReplicaStore& store, Table table) {
    std::vector<std::string> ids;
    store.viewRows(table).forEach([&](const Row& r) {
        ids.push_back(rowIdText(r[key::id]));
        return true;
    });
    return ids;
}

TEST(RowKey, JoinsAndSplitsAtTheFirstNewline) {
    EXPECT_EQ(rowKey(Table::time_entries, "a\nb"), "time_entries\na\nb");
    auto split = splitRowKey("time_entries\na\nb");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, Table::time_entries);
    EXPECT_EQ(split->second, "a\nb");
    EXPECT_FALSE(splitRowKey("nowhere\nx"));
}

TEST(ReplicaStore, RebuildWithoutOutboxShowsTheBaseRowItself) {
    ReplicaStore store = makeStore();
    Row base = entry(v7(1), "2026-12-01T08:00:00.000Z", "null");
    const std::string k = store.setBase(Table::time_entries, base);
    EXPECT_EQ(store.rebuild({}, {k}), TableSet{Table::time_entries});
    EXPECT_TRUE(store.viewRow(Table::time_entries, v7(1)) == base);
    EXPECT_TRUE(store.rebuild({}, {k}).empty());
    EXPECT_TRUE(store.rebuild({}, {}).empty());
}

TEST(ReplicaStore, RemovedMutationLeavesTheView) {
    ReplicaStore store = makeStore();
    Row base = entry(v7(1), "2026-12-01T08:00:00.000Z", "null");
    store.load(Table::time_entries, base);
    std::vector<OutboxRecord> records{outbox(1, stop(2, 1, "2026-12-01T09:00:00Z")),
                                      outbox(2, start(3, "2026-12-01T09:30:00Z"))};
    for (const auto& r : records) {
        EXPECT_EQ(store.applyNew(r), TableSet{Table::time_entries});
    }
    EXPECT_EQ(store.viewRow(Table::time_entries, v7(1))[key::end_at].asString(),
              "2026-12-01T09:00:00.000Z");
    Row applied = store.viewRow(Table::time_entries, v7(3));
    ASSERT_TRUE(applied);
    EXPECT_EQ(store.overlay().size(), 2u);

    // Replaying the same outbox gives equal rows; nothing but identity changes.
    store.rebuild(records, {});
    EXPECT_TRUE(store.viewRow(Table::time_entries, v7(3)).view() == applied.view());

    // Both records refused: the base row returns, the never-pushed entry disappears.
    EXPECT_EQ(store.rebuild({}, {}), TableSet{Table::time_entries});
    EXPECT_TRUE(store.viewRow(Table::time_entries, v7(1)) == base);
    EXPECT_FALSE(store.viewRow(Table::time_entries, v7(3)));
    EXPECT_EQ(store.overlay().size(), 0u);
}

TEST(ReplicaStore, RowsKeepTheirPlaceAndReturnAtTheEnd) {
    ReplicaStore store = makeStore();
    std::vector<std::string> keys;
    for (int n : {3, 1, 2}) {
        keys.push_back(store.setBase(Table::tags, row(R"({"id":")" + v7(n) + R"(","name":"a"})")));
    }
    store.rebuild({}, keys);
    EXPECT_EQ(viewIds(store, Table::tags), (std::vector<std::string>{v7(3), v7(1), v7(2)}));

    auto again = store.setBase(Table::tags, row(R"({"id":")" + v7(3) + R"(","name":"b"})"));
    store.rebuild({}, {again});
    EXPECT_EQ(viewIds(store, Table::tags), (std::vector<std::string>{v7(3), v7(1), v7(2)}));

    auto gone = store.deleteBase(Table::tags, v7(1));
    store.rebuild({}, {gone});
    auto back = store.setBase(Table::tags, row(R"({"id":")" + v7(1) + R"(","name":"c"})"));
    store.rebuild({}, {back});
    EXPECT_EQ(viewIds(store, Table::tags), (std::vector<std::string>{v7(3), v7(2), v7(1)}));
}

TEST(ReplicaStore, NumericIdsAreStoredAsText) {
    ReplicaStore store = makeStore();
    store.load(Table::tags, row(R"({"id":42,"name":"n"})"));
    EXPECT_TRUE(store.viewRow(Table::tags, "42"));
    EXPECT_TRUE(store.baseRow(Table::tags, "42"));
}

std::vector<std::string> entryTexts(const ReplicaStore& store) {
    std::vector<std::string> texts;
    store.viewRows(Table::time_entries).forEach([&](const Row& r) {
        texts.push_back(toJsonText(r.view()));
        return true;
    });
    std::sort(texts.begin(), texts.end());
    return texts;
}

// A record applied at once and the same record replayed by a later rebuild must write the same
// rows, or the view would change at the next sync. Seeded random timer traffic over a base in
// which a user has several running entries, checked against plain scans of vectors too.
TEST(ReplicaStore, ApplyingAtOnceEqualsRebuildingFromTheOutbox) {
    for (unsigned seed = 1; seed <= 25; ++seed) {
        std::mt19937 random(seed);
        ReplicaStore store = makeStore();
        VectorRows reference;
        std::vector<OutboxRecord> records;
        std::vector<std::string> baseKeys;
        for (int n = 1; n <= 12; ++n) {
            const bool running = random() % 3 != 0;
            Row r =
                entry(v7(5000 + n), "2026-12-01T0" + std::to_string(random() % 9) + ":00:00.000Z",
                      running ? "null" : "\"2026-12-01T09:30:00.000Z\"", "",
                      random() % 4 ? kWs : kOtherWs, random() % 4 ? kUser : kOtherUser);
            baseKeys.push_back(store.setBase(Table::time_entries, r));
            reference.put(Table::time_entries, r);
        }
        store.rebuild({}, baseKeys);
        for (int n = 1; n <= 60; ++n) {
            const unsigned hour = random() % 20;
            const std::string at = "2026-12-01T" + std::string(hour < 10 ? "0" : "") +
                                   std::to_string(hour) + ":0" + std::to_string(random() % 6) +
                                   ":00Z";
            Json mutation = random() % 3 ? start(n, at, random() % 4 ? kWs : kOtherWs)
                                         : stop(n, static_cast<int>(random() % n) + 1, at);
            OutboxRecord record = outbox(n, mutation);
            records.push_back(record);
            store.applyNew(record);
            applyMutation(reference, record.mutation, context(record.createdAt));
        }
        std::vector<std::string> expected;
        reference.forEach(Table::time_entries, [&](const Row& r) {
            expected.push_back(toJsonText(r.view()));
            return true;
        });
        std::sort(expected.begin(), expected.end());
        const std::vector<std::string> applied = entryTexts(store);
        EXPECT_EQ(applied, expected) << "seed " << seed;
        store.rebuild(records, {});
        EXPECT_EQ(entryTexts(store), applied) << "seed " << seed;
    }
}

TEST(MergeRow, ColumnsFollowTheirStamps) {
    const std::string a = hlcAt(1), b = hlcAt(2), c = hlcAt(3);
    Row local = row(R"({"id":"x","name":"local","note":"mine","only_local":1,)"
                    R"("created_at":"L","_txid":"5","_hlc":{"*":")" +
                    b + R"(","name":")" + b + R"(","note":")" + b + "\"}}");
    struct Case {
        std::string serverHlc;
        std::string expected;
    };
    const Case cases[] = {
        // An older server row changes nothing that local stamps cover; new columns still come.
        {R"({"*":")" + a + R"(","name":")" + a + "\"}",
         R"({"id":"x","name":"local","note":"mine","created_at":"L","_txid":"5","only_local":1,"extra":true})"},
        // Equal stamps keep local values, but an equally new row brings server-owned columns.
        {R"({"*":")" + a + R"(","name":")" + b + "\"}",
         R"({"id":"x","name":"local","note":"mine","created_at":"S","_txid":"9","only_local":1,"extra":true})"},
        // A strictly greater stamp wins.
        {R"({"*":")" + a + R"(","name":")" + c + "\"}",
         R"({"id":"x","name":"server","note":"mine","created_at":"S","_txid":"9","only_local":1,"extra":true})"},
    };
    for (const auto& cs : cases) {
        Row server =
            row(R"({"id":"x","name":"server","note":"theirs","created_at":"S","_txid":"9",)"
                R"("extra":true,"_hlc":)" +
                cs.serverHlc + "}");
        Row merged = ReplicaStore::mergeRow(local, server);
        contracts::JsonObjectBuilder withoutStamps(merged.view());
        withoutStamps.remove(key::_hlc);
        EXPECT_EQ(toJsonText(withoutStamps.build()), toJsonText(parseJson(cs.expected)));
    }
    Row noStamps = row(R"({"id":"x","name":"local"})");
    Row server = row(R"({"id":"x","name":"server","_hlc":{}})");
    EXPECT_EQ(ReplicaStore::mergeRow(noStamps, server)[key::name].asString(), "server");
    EXPECT_TRUE(ReplicaStore::mergeRow(Row(), server) == server);
}

TEST(MergeRow, StampMapsMergeWithWildcardFallback) {
    const std::string a = hlcAt(1), b = hlcAt(2), c = hlcAt(3);
    struct Case {
        std::string local, server, expected;
    };
    const Case cases[] = {
        {a, b, R"({"*":")" + b + R"(","end_at":")" + c + "\"}"},
        {c, b, R"({"*":")" + c + R"(","end_at":")" + c + "\"}"},
    };
    for (const auto& cs : cases) {
        Row local = row(R"({"id":"x","_hlc":{"*":")" + cs.local + "\"}}");
        Row server = row(R"({"id":"x","_hlc":{"*":")" + cs.server + R"(","end_at":")" + c + "\"}}");
        EXPECT_EQ(toJsonText(ReplicaStore::mergeRow(local, server)[key::_hlc]), cs.expected);
    }
    EXPECT_EQ(ReplicaStore::maxHlc(parseJson(R"({"*":")" + a + R"(","x":")" + c + "\"}")), c);
    EXPECT_EQ(ReplicaStore::maxHlc(JsonView()), "");
}

}  // namespace
}  // namespace orvanta::sync

namespace orvanta::sync {
namespace {

// Lookups by id and the time-entry indexes must answer what a map and a scan of the rows
// answer, through replacements, removals and the compaction they lead to.
TEST(TableRows, LookupsAndEntryIndexesAgreeWithAFullScan) {
    const std::string workspaces[] = {kWs, kOtherWs};
    const std::string users[] = {kUser, kOtherUser};
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::mt19937 random(seed);
        TableRows rows;
        std::map<std::string, Row> model;
        rows.trackRunningEntries();
        rows.trackStoppedEntries();
        for (int step = 1; step <= 400; ++step) {
            const std::string id = v7(static_cast<int>(random() % 60));
            if (random() % 4 == 0) {
                EXPECT_EQ(rows.remove(id), model.erase(id) == 1) << seed << " " << step;
            } else {
                const std::string start =
                    "2026-12-01T0" + std::to_string(random() % 4) + ":00:00.000Z";
                const std::string end = random() % 3 ? "\"2026-12-01T09:00:00.000Z\"" : "null";
                const std::string deleted =
                    random() % 5 ? "" : R"(,"deleted_at":"2026-12-02T00:00:00Z")";
                const Row row =
                    entry(id, start, end, deleted, workspaces[random() % 2], users[random() % 2]);
                rows.put(id, row);
                model[id] = row;
            }
            if (step % 20) continue;
            EXPECT_EQ(rows.size(), model.size()) << seed << " " << step;
            for (int n = 0; n < 60; ++n) {
                auto it = model.find(v7(n));
                EXPECT_TRUE(rows.get(v7(n)) == (it == model.end() ? Row() : it->second))
                    << seed << " " << step << " " << n;
            }
            for (const std::string& user : users) {
                Row firstRunning;
                rows.forEach([&](const Row& r) {
                    if (r[key::user_id].asString() != user || !r[key::end_at].isNull() ||
                        !r[key::deleted_at].isNull()) {
                        return true;
                    }
                    firstRunning = r;
                    return false;
                });
                EXPECT_TRUE(rows.firstRunningOf(user) == firstRunning) << seed << " " << step;
                for (const std::string& ws : workspaces) {
                    std::vector<Row> expected;
                    rows.forEach([&](const Row& r) {
                        if (r[key::user_id].asString() == user &&
                            r[key::workspace_id].asString() == ws && r[key::end_at].isString() &&
                            r[key::deleted_at].isNull()) {
                            expected.push_back(r);
                        }
                        return true;
                    });
                    std::stable_sort(
                        expected.begin(), expected.end(), [](const Row& a, const Row& b) {
                            return a[key::start_at].asString() > b[key::start_at].asString();
                        });
                    std::vector<Row> indexed;
                    rows.forEachStopped(ws, user, [&](const Row& r) {
                        indexed.push_back(r);
                        return true;
                    });
                    EXPECT_TRUE(indexed == expected) << seed << " " << step;
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvanta::sync
