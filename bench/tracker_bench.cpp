// The tracker's snapshot over a heavy user's replica: 100k time entries in two workspaces.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "contracts/known_keys.h"
#include "fixtures.h"
#include "sync/local_store.h"
#include "sync/sync_engine.h"
#include "tracker/snapshot.h"

namespace orvanta::bench {
namespace {

using contracts::Table;

void snapshotBuild(benchmark::State& state) {
    QTemporaryDir dir;
    qputenv("ORVANTA_DATA_DIR", dir.path().toUtf8());
    std::shared_ptr<sync::LocalStore> store = sync::openLocalStore(std::string("ov-") + kUser);
    std::vector<sync::StoreOp> rows;
    const contracts::Row membership(contracts::parseJson(
        std::string(R"({"id":")") + uuid(6, 0) + R"(","workspace_id":")" + workspaceId(0) +
        R"(","user_id":")" + kUser +
        R"(","status":"active","role":"owner","deleted_at":null,"_hlc":{"*":")" + hlcAt(1) +
        "\"}}"));
    rows.push_back(sync::store_op::PutRow{Table::memberships, uuid(6, 0), "", membership});
    constexpr unsigned kEntries = 100000;
    for (unsigned i = 0; i < kEntries; ++i) {
        contracts::Row row(contracts::parseJson(typicalEntryJson(i, i + 1 == kEntries)));
        rows.push_back(sync::store_op::PutRow{Table::time_entries,
                                              std::string(row[contracts::key::id].asString()),
                                              workspaceId(i), row});
    }
    store->commit(rows);
    rows.clear();
    sync::EngineOptions options;
    options.storage = store;
    options.transport = nullptr;
    options.deviceId = "0189a1b2-c3d4-7e5f-8a6b-7c8d9e0f1aff";
    options.userId = kUser;
    options.platform = "desktop";
    // "Now" just after the last entry started, so today's total has entries to add up.
    const int64_t now = (1764000000LL + kEntries * 3600LL) * 1000;
    options.wall = [now] { return now; };
    const auto engine = sync::openSyncEngine(std::move(options));
    for (auto _ : state) {
        const tracker::Snapshot s =
            tracker::signedInSnapshot(*engine, kUser, "bench@orvanta.test", now, "UTC", {});
        benchmark::DoNotOptimize(s);
        if (s.recent.size() != tracker::kRecentEntries || !s.running) {
            state.SkipWithError("the snapshot misses entries");
        }
    }
    engine->close();
    store->close();
}
BENCHMARK(snapshotBuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanta::bench
