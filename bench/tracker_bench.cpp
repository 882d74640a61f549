// The tracker over a heavy user's replica (100k time entries: the snapshot's build) and against
// the development backend (device-link sign-in with 10k entries there, timer starts).

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <map>

#include "accounts.h"
#include "bench_account.h"
#include "contracts/known_keys.h"
#include "dev_server.h"
#include "fixtures.h"
#include "server_thread.h"
#include "support/run_task.h"
#include "sync/local_store.h"
#include "sync/sync_engine.h"
#include "tracker/snapshot_reader.h"
#include "tracker/tracker_service.h"

namespace orvanta::bench {
namespace {

using contracts::Table;

// A heavy user's replica: 100k time entries, one an hour, the last still running, with the
// engine's clock just after that one started.
struct HeavyReplica {
    static constexpr unsigned kEntries = 100000;
    const int64_t now = (1764000000LL + kEntries * 3600LL) * 1000;
    QTemporaryDir dir;
    std::shared_ptr<sync::LocalStore> store;
    std::shared_ptr<sync::SyncEngine> engine;

    HeavyReplica() {
        qputenv("ORVANTA_DATA_DIR", dir.path().toUtf8());
        store = sync::openLocalStore(std::string("ov-") + kUser);
        std::vector<sync::StoreOp> rows;
        const contracts::Row membership(contracts::parseJson(
            std::string(R"({"id":")") + uuid(6, 0) + R"(","workspace_id":")" + workspaceId(0) +
            R"(","user_id":")" + kUser +
            R"(","status":"active","role":"owner","deleted_at":null,"_hlc":{"*":")" + hlcAt(1) +
            "\"}}"));
        rows.push_back(sync::store_op::PutRow{Table::memberships, uuid(6, 0), "", membership, {}});
        for (unsigned i = 0; i < kEntries; ++i) {
            contracts::Row row(contracts::parseJson(typicalEntryJson(i, i + 1 == kEntries)));
            rows.push_back(sync::store_op::PutRow{Table::time_entries,
                                                  std::string(row[contracts::key::id].asString()),
                                                  workspaceId(i),
                                                  row,
                                                  {}});
        }
        store->commit(rows);
        sync::EngineOptions options;
        options.storage = store;
        options.transport = nullptr;
        options.deviceId = "0189a1b2-c3d4-7e5f-8a6b-7c8d9e0f1aff";
        options.userId = kUser;
        options.platform = "desktop";
        options.wall = [now = now] { return now; };
        engine = sync::openSyncEngine(std::move(options));
    }
    ~HeavyReplica() {
        engine->close();
        store->close();
    }
};

void snapshotBuild(benchmark::State& state) {
    HeavyReplica heavy;
    for (auto _ : state) {
        const tracker::Snapshot s = tracker::signedInSnapshot(
            *heavy.engine, kUser, "bench@orvanta.test", heavy.now, "UTC", {});
        benchmark::DoNotOptimize(s);
        if (s.recent.size() != tracker::kRecentEntries || !s.running) {
            state.SkipWithError("the snapshot misses entries");
        }
    }
}
BENCHMARK(snapshotBuild)->Unit(benchmark::kMillisecond);

// The next page of history deep in the heavy replica: half way back through 100k entries.
void historyPageDeep(benchmark::State& state) {
    HeavyReplica heavy;
    const int64_t halfWay = heavy.now - int64_t(HeavyReplica::kEntries / 2) * 3600 * 1000;
    for (auto _ : state) {
        const tracker::HistoryPage page =
            tracker::historyPage(*heavy.engine, kUser, workspaceId(0), halfWay, heavy.now, "UTC");
        benchmark::DoNotOptimize(page);
        if (page.days.empty()) state.SkipWithError("the page holds no entries");
    }
}
BENCHMARK(historyPageDeep)->Unit(benchmark::kMillisecond);

using namespace std::chrono;

// Keeps the storage areas in memory and lets a benchmark wait for a published snapshot.
class BenchHost : public tracker::TrackerHost {
public:
    QString backendUrl;
    QString folder;
    std::map<std::pair<tracker::StorageArea, std::string>, contracts::Json> stored;
    std::vector<QString> opened;
    std::function<bool(const tracker::Snapshot&)> awaited;
    QEventLoop* waiting = nullptr;

    std::optional<tracker::TrackerConfig> config() const override {
        return tracker::TrackerConfig{backendUrl, "orvanta-dev-publishable-key", backendUrl};
    }
    QCoro::Task<std::optional<contracts::Json>> read(tracker::StorageArea area,
                                                     std::string_view key) override {
        auto it = stored.find({area, std::string(key)});
        co_return it == stored.end() ? std::nullopt : std::optional(it->second);
    }
    QCoro::Task<> write(tracker::StorageArea area, std::string_view key,
                        contracts::Json value) override {
        stored[{area, std::string(key)}] = std::move(value);
        co_return;
    }
    QCoro::Task<> remove(tracker::StorageArea area, std::string_view key) override {
        stored.erase({area, std::string(key)});
        co_return;
    }
    std::string kind() const override { return "desktop"; }
    std::string appVersion() const override { return "0.1.0"; }
    QString dataDir() const override { return folder; }
    QCoro::Task<> setSyncTimer(bool) override { co_return; }
    QCoro::Task<> onSnapshot(const tracker::Snapshot& snapshot) override {
        if (waiting && awaited && awaited(snapshot)) waiting->quit();
        co_return;
    }
    QCoro::Task<> openUrl(QString url) override {
        opened.push_back(url);
        co_return;
    }
    QCoro::Task<> showIdlePrompt() override { co_return; }

    // Runs the event loop until a published snapshot fits `fits`; the milliseconds since `from`.
    double waitFor(std::function<bool(const tracker::Snapshot&)> fits,
                   steady_clock::time_point from) {
        QEventLoop loop;
        awaited = std::move(fits);
        waiting = &loop;
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        waiting = nullptr;
        return duration<double, std::milli>(steady_clock::now() - from).count();
    }
};

// Sign-in through the device link with 10k entries on the backend, then timer starts: each
// from the command to the snapshot that shows it (the 30 ms publication window included).
void trackerCommands(benchmark::State& state) {
    constexpr unsigned kEntries = 10000;
    QTemporaryDir dir;
    qputenv("ORVANTA_DATA_DIR", (dir.path() + "/clients").toUtf8());
    qputenv("ORVANTA_SECRET_STORE", "file");
    devserver::ServerOptions options;
    options.dataDir = dir.path() + "/server";
    {
        const auto store = devserver::openServerDatabase({options.dataDir, options.postgres});
        devserver::ServerDatabase& db = *store;
        bench::seedBenchAccount(db, kEntries);
    }
    ServerThread server(options);
    const quint16 port = server.start();

    auto host = std::make_shared<BenchHost>();
    host->backendUrl = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    host->folder = dir.path() + "/app";
    const auto service = tracker::TrackerService::create(host);
    orvanta::testing::runTask(service->wake());
    orvanta::testing::runTask(service->run(tracker::command::SignIn{}));
    const std::string code = bench::confirmInBrowser(host->backendUrl, host->opened.back());

    const auto signInStart = steady_clock::now();
    auto linked = service->completeLink(code);
    state.counters["sign_in_to_signed_in_ms"] = host->waitFor(
        [](const tracker::Snapshot& s) { return s.auth == tracker::AuthState::signed_in; },
        signInStart);
    state.counters["sign_in_to_10k_downloaded_ms"] = host->waitFor(
        [](const tracker::Snapshot& s) { return s.recent.size() == tracker::kRecentEntries; },
        signInStart);
    if (orvanta::testing::runTask(std::move(linked))) state.SkipWithError("sign-in failed");

    std::vector<double> starts;
    for (auto _ : state) {
        const auto begin = steady_clock::now();
        orvanta::testing::runTask(service->run(tracker::command::Start{"bench", std::nullopt}));
        starts.push_back(
            host->waitFor([](const tracker::Snapshot& s) { return s.running.has_value(); }, begin));
        orvanta::testing::runTask(service->run(tracker::command::Stop{}));
        host->waitFor([](const tracker::Snapshot& s) { return !s.running; }, begin);
    }
    std::sort(starts.begin(), starts.end());
    state.counters["start_to_published_ms"] = starts[starts.size() / 2];
}
BENCHMARK(trackerCommands)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanta::bench
