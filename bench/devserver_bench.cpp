// Against the development backend over HTTP on loopback: a full download of 100k time entries
// in pull pages of 1000, end to end through an engine, with where the time goes (each stage in
// ms per 1000 rows); and the latency of pushes from twenty clients at once. Then both stores
// side by side (PostgreSQL in the cluster ORVANTA_BENCH_POSTGRES names): pushes from 20 and 200
// clients, in their own workspaces and in one they share, and full downloads alone and four at
// once.

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "accounts.h"
#include "backend/sync_rpc_transport.h"
#include "bench_account.h"
#include "contracts/backend_calls.h"
#include "contracts/known_keys.h"
#include "contracts/sync_limits.h"
#include "fixtures.h"
#include "server_thread.h"
#include "support/postgres_database.h"
#include "support/run_task.h"
#include "sync/local_store.h"
#include "sync/sync_engine.h"
#include "sync_service.h"

namespace orvanta::bench {
namespace {

using namespace std::chrono;
namespace key = contracts::key;
using contracts::Json;
using contracts::JsonObjectBuilder;

constexpr const char* kDevice = "0189a1b2-c3d4-7e5f-8a6b-7c8d9e0f1aff";

double msSince(steady_clock::time_point start) {
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

// CPU time used so far by the calling thread, or by the whole process, in ms.
double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Follows one engine's pages through their steps: the transport hands a page over, the engine
// merges it until it asks for its commit, the store commits it, and the engine rebuilds the view
// until it emits the change. The steps overlap: pages come in and are merged while the ones
// before are committed, and a commit is asked for while the one before is still under way (the
// store takes them in turn). So the commit counts the time the store had a commit under way, and
// the rebuild counts from when the engine could take a commit up (its end, or the next one's
// ask, whichever came later) until the emit.
class StageClock {
public:
    double transportMs = 0, mergeMs = 0, commitMs = 0, rebuildMs = 0;

    void pageArrived(double transportTook) {
        transportMs += transportTook;
        arrived_ = steady_clock::now();
    }
    void commitStarts() {
        mergeMs += msSince(std::max(arrived_, emitted_));
        asked_ = steady_clock::now();
        if (underWay_++ == 0) busySince_ = asked_;
    }
    void committed() {
        ended_ = steady_clock::now();
        if (--underWay_ == 0) commitMs += msSince(busySince_);
        rebuilding_ = true;
    }
    void emitted() {
        if (rebuilding_) rebuildMs += msSince(std::max(asked_, ended_));
        rebuilding_ = false;
        emitted_ = steady_clock::now();
    }

private:
    steady_clock::time_point arrived_, emitted_, asked_, ended_, busySince_;
    int underWay_ = 0;
    bool rebuilding_ = false;
};

class TimedTransport : public sync::SyncTransport {
public:
    TimedTransport(std::shared_ptr<sync::SyncTransport> inner, StageClock& clock)
        : inner_(std::move(inner)), clock_(clock) {}

    QCoro::Task<contracts::PushResponse> push(contracts::PushRequest request) override {
        co_return co_await inner_->push(std::move(request));
    }
    QCoro::Task<contracts::PullResponse> pull(contracts::PullRequest request) override {
        const auto start = steady_clock::now();
        contracts::PullResponse page = co_await inner_->pull(std::move(request));
        clock_.pageArrived(msSince(start));
        co_return page;
    }

private:
    std::shared_ptr<sync::SyncTransport> inner_;
    StageClock& clock_;
};

class TimedStore : public sync::LocalStore {
public:
    TimedStore(std::shared_ptr<sync::LocalStore> inner, StageClock& clock)
        : inner_(std::move(inner)), clock_(clock) {}

    sync::StoreContents load(const std::function<void(sync::StoredRowView&&)>& eachRow) override {
        return inner_->load(eachRow);
    }
    void commit(const std::vector<sync::StoreOp>& operations) override {
        clock_.commitStarts();
        inner_->commit(operations);
        clock_.committed();
    }
    QCoro::Task<> commitAside(std::vector<sync::StoreOp> operations) override {
        clock_.commitStarts();
        co_await inner_->commitAside(std::move(operations));
        clock_.committed();
    }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<sync::LocalStore> inner_;
    StageClock& clock_;
};

Json pullArguments(const std::string& workspace, const Json& after) {
    return JsonObjectBuilder()
        .set(key::p_device_id, kDevice)
        .set(key::p_workspace_id, workspace)
        .set(key::p_cursor, Json())
        .set(key::p_after, after)
        .set(key::p_limit, Json(contracts::kPullPageSize))
        .build();
}

void fullDownloadOverHttp(benchmark::State& state) {
    constexpr int kEntries = 100000;
    QTemporaryDir dir;
    devserver::ServerOptions options;
    options.dataDir = dir.path() + "/server";
    const auto wall = [] { return QDateTime::currentMSecsSinceEpoch(); };

    const auto store = devserver::openServerDatabase({options.dataDir, options.postgres});

    devserver::ServerDatabase& db = *store;
    const std::string userId = bench::seedBenchAccount(db, kEntries);
    const std::string workspace(
        db.row(contracts::Table::profiles, userId)[key::default_workspace_id].asString());
    devserver::Auth auth(db, options.dataDir, devserver::AuthPolicy{}, wall);
    const std::string token(
        auth.issueSession(*db.accountById(userId))[key::access_token].asString());
    const devserver::Caller caller = *auth.verifyAccessToken(token);

    ServerThread server(options);
    const quint16 port = server.start();
    auto client = std::make_shared<backend::BackendClient>(
        backend::BackendConfig{QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)),
                               options.publishableKey},
        [token]() -> std::optional<std::string> { return token; });

    for (auto _ : state) {
        // Each page over HTTP, read as the transport reads it, and then the backend's own work
        // for the same page (its query and its JSON text) timed on its own: what the call took
        // beyond both is the transfer.
        double serverMs = 0, callMs = 0, readMs = 0;
        size_t rows = 0;
        devserver::SyncService service(db, wall);
        for (Json after;;) {
            const Json arguments = pullArguments(workspace, after);
            auto start = steady_clock::now();
            const backend::HttpAnswer answer =
                orvanta::testing::runTask(client->rpc(contracts::backend::kSyncPull, arguments));
            callMs += msSince(start);
            start = steady_clock::now();
            auto body = std::make_shared<const QByteArray>(answer.body);
            const std::string_view text(body->constData(), static_cast<size_t>(body->size()));
            auto page = std::get<contracts::PullResponse>(
                contracts::validatePullResponse({std::move(body), text}));
            readMs += msSince(start);
            start = steady_clock::now();
            benchmark::DoNotOptimize(
                std::get<devserver::JsonText>(service.pull(caller, arguments)).text);
            serverMs += msSince(start);
            rows += page.changes.size();
            if (!page.hasMore) break;
            after = page.nextAfter->toJson();
        }
        if (rows < kEntries) state.SkipWithError("download incomplete");
        const double perThousand = 1000.0 / static_cast<double>(rows);
        state.counters["transport_rows_per_s"] =
            static_cast<double>(rows) / ((callMs + readMs) / 1000);
        state.counters["server_ms_per_1k"] = serverMs * perThousand;
        state.counters["transfer_ms_per_1k"] = (callMs - serverMs) * perThousand;
        state.counters["client_parse_ms_per_1k"] = readMs * perThousand;

        // End to end: a new device's engine downloads everything.
        StageClock clock;
        qputenv("ORVANTA_DATA_DIR", (dir.path() + "/client").toUtf8());
        sync::deleteLocalStore("ov-" + userId);
        auto store = std::make_shared<TimedStore>(sync::openLocalStore("ov-" + userId), clock);
        sync::EngineOptions engineOptions;
        engineOptions.storage = store;
        engineOptions.transport =
            std::make_shared<TimedTransport>(backend::createSyncTransport(client), clock);
        engineOptions.deviceId = kDevice;
        engineOptions.userId = userId;
        engineOptions.platform = "desktop";
        const auto engine = sync::openSyncEngine(std::move(engineOptions));
        const auto unsubscribe = engine->subscribe([&](const sync::TableSet&) { clock.emitted(); });
        const auto start = steady_clock::now();
        const double engineCpuBefore = cpuMs(RUSAGE_THREAD), processCpuBefore = cpuMs(RUSAGE_SELF);
        const sync::CycleResult result = orvanta::testing::runTask(engine->sync());
        const double seconds = duration<double>(steady_clock::now() - start).count();
        const double engineCpu = cpuMs(RUSAGE_THREAD) - engineCpuBefore;
        const double processCpu = cpuMs(RUSAGE_SELF) - processCpuBefore;
        if (result.pulled < kEntries) state.SkipWithError("engine download incomplete");
        const double enginePerThousand = 1000.0 / result.pulled;
        state.counters["rows_per_s"] = result.pulled / seconds;
        state.counters["transport_ms_per_1k"] = clock.transportMs * enginePerThousand;
        state.counters["merge_ms_per_1k"] = clock.mergeMs * enginePerThousand;
        state.counters["commit_ms_per_1k"] = clock.commitMs * enginePerThousand;
        state.counters["rebuild_emit_ms_per_1k"] = clock.rebuildMs * enginePerThousand;
        // What the two cores had to do: the engine's thread alone, and every thread (the
        // backend's, the store's and the network's included).
        state.counters["engine_cpu_ms_per_1k"] = engineCpu * enginePerThousand;
        state.counters["all_cpu_ms_per_1k"] = processCpu * enginePerThousand;
        unsubscribe();
        engine->close();
        store->close();
    }
}
BENCHMARK(fullDownloadOverHttp)->Iterations(1)->Unit(benchmark::kMillisecond);

// A client that pushes `rounds` times five new tags of its workspace, each push followed by a
// pull of what changed since its last one; records each push's latency as the client sees it.
QCoro::Task<> pushAndPull(std::shared_ptr<sync::SyncTransport> transport, std::string workspace,
                          int client, int rounds, std::vector<double>& latencies) {
    std::optional<std::string> cursor;
    for (int round = 0; round < rounds; ++round) {
        contracts::PushRequest push{kDevice, contracts::kProtocolVersion, {}};
        for (int n = 0; n < 5; ++n) {
            const auto id = static_cast<unsigned>((client * rounds + round) * 5 + n);
            const int64_t now = QDateTime::currentMSecsSinceEpoch();
            const Json patch =
                JsonObjectBuilder().set(key::name, "tag " + std::to_string(id)).build();
            const sync::MutationStamp stamp{uuid(9, id), hlcAt(now), now};
            push.mutations.push_back(std::get<Json>(
                sync::buildUpsert(stamp, contracts::Table::tags, uuid(4, id), patch, workspace)));
        }
        const auto start = steady_clock::now();
        const contracts::PushResponse answer = co_await transport->push(std::move(push));
        latencies.push_back(msSince(start));
        for (const contracts::PushResult& result : answer.results) {
            if (result.status != contracts::PushStatus::applied)
                throw std::runtime_error("refused");
        }
        contracts::PullRequest pull{kDevice, workspace, cursor, std::nullopt,
                                    contracts::kPullPageSize};
        const contracts::PullResponse page = co_await transport->pull(std::move(pull));
        cursor = page.roundXmin;
    }
}

QCoro::Task<> allOf(std::vector<QCoro::Task<>> tasks) {
    for (QCoro::Task<>& task : tasks) co_await std::move(task);
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// A fresh store of the kind `postgres` says, for one benchmark: its own database in the
// benchmark cluster, or SQLite in `dataDir`.
struct BenchStore {
    BenchStore(bool postgres, const QString& dataDir)
        : database(postgres ? qgetenv("ORVANTA_BENCH_POSTGRES").toStdString() : std::string()) {
        options.dataDir = dataDir;
        options.postgres = database.conninfo();
    }
    bool missing(bool postgres) const { return postgres && options.postgres.empty(); }
    devserver::testing::TestDatabase database;
    devserver::ServerOptions options;
};

// Clients of as many users push one tag at a time and pull what changed, all at once; the
// latency each push took as its client saw it, and the pushes the backend took a second.
void storePushes(benchmark::State& state) {
    const bool postgres = state.range(0) != 0;
    const int clients = static_cast<int>(state.range(1));
    const bool shared = state.range(2) != 0;
    const int rounds = clients > 50 ? 5 : 25;
    QTemporaryDir dir;
    BenchStore bench(postgres, dir.path());
    if (bench.missing(postgres)) return state.SkipWithError("no PostgreSQL cluster");
    const auto wall = [] { return QDateTime::currentMSecsSinceEpoch(); };
    std::vector<std::pair<std::string, std::string>> accounts;  // workspace, access token
    {
        const auto store = devserver::openServerDatabase({dir.path(), bench.options.postgres});
        devserver::ServerWriter writer(*store, wall);
        devserver::Auth auth(*store, dir.path(), devserver::AuthPolicy{}, wall);
        const devserver::PasswordHasher passwords(1000);
        std::string common;
        for (int i = 0; i < clients; ++i) {
            const std::string userId = std::get<std::string>(devserver::createAccount(
                writer, {"bench" + std::to_string(i) + "@orvanta.test", "bench-password", "B"},
                passwords));
            std::string workspace(
                store->row(contracts::Table::profiles, userId)[key::default_workspace_id]
                    .asString());
            if (shared && common.empty()) common = workspace;
            if (shared && workspace != common) {
                store->write([&](int64_t txid) {
                    devserver::addMembership(writer, common, userId, "member", txid);
                    return true;
                });
                workspace = common;
            }
            accounts.emplace_back(
                workspace,
                auth.issueSession(*store->accountById(userId))[key::access_token].asString());
        }
    }
    ServerThread server(bench.options);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.start()));
    for (auto _ : state) {
        std::vector<double> latencies;
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < clients; ++i) {
            const std::string token = accounts[static_cast<size_t>(i)].second;
            auto transport = backend::createSyncTransport(std::make_shared<backend::BackendClient>(
                backend::BackendConfig{url, bench.options.publishableKey},
                [token]() -> std::optional<std::string> { return token; }));
            tasks.push_back(pushAndPull(transport, accounts[static_cast<size_t>(i)].first, i,
                                        rounds, latencies));
        }
        const auto start = steady_clock::now();
        orvanta::testing::runTask(allOf(std::move(tasks)));
        const double seconds = duration<double>(steady_clock::now() - start).count();
        state.counters["push_p50_ms"] = percentile(latencies, 0.5);
        state.counters["push_p99_ms"] = percentile(latencies, 0.99);
        state.counters["pushes_per_s"] = static_cast<double>(latencies.size()) / seconds;
    }
}
BENCHMARK(storePushes)
    ->ArgNames({"postgres", "clients", "shared"})
    ->ArgsProduct({{0, 1}, {20, 200}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// New devices of one user download 100k entries through their engines, one alone or four at
// once; rows a second over all of them.
void storeDownloads(benchmark::State& state) {
    constexpr int kEntries = 100000;
    const bool postgres = state.range(0) != 0;
    const int devices = static_cast<int>(state.range(1));
    QTemporaryDir dir;
    BenchStore bench(postgres, dir.path() + "/server");
    if (bench.missing(postgres)) return state.SkipWithError("no PostgreSQL cluster");
    const auto wall = [] { return QDateTime::currentMSecsSinceEpoch(); };
    std::string userId, token;
    {
        const auto store =
            devserver::openServerDatabase({bench.options.dataDir, bench.options.postgres});
        userId = bench::seedBenchAccount(*store, kEntries);
        devserver::Auth auth(*store, bench.options.dataDir, devserver::AuthPolicy{}, wall);
        token = auth.issueSession(*store->accountById(userId))[key::access_token].asString();
    }
    ServerThread server(bench.options);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.start()));
    for (auto _ : state) {
        std::vector<std::shared_ptr<sync::LocalStore>> stores;
        std::vector<std::shared_ptr<sync::SyncEngine>> engines;
        std::vector<QCoro::Task<>> tasks;
        int64_t pulled = 0;
        for (int d = 0; d < devices; ++d) {
            qputenv("ORVANTA_DATA_DIR", (dir.path() + "/device-" + QString::number(d)).toUtf8());
            stores.push_back(sync::openLocalStore("ov-" + userId));
            sync::EngineOptions options;
            options.storage = stores.back();
            options.transport =
                backend::createSyncTransport(std::make_shared<backend::BackendClient>(
                    backend::BackendConfig{url, bench.options.publishableKey},
                    [token]() -> std::optional<std::string> { return token; }));
            options.deviceId = uuid(8, static_cast<unsigned>(d));
            options.userId = userId;
            options.platform = "desktop";
            engines.push_back(sync::openSyncEngine(std::move(options)));
            tasks.push_back(
                [](std::shared_ptr<sync::SyncEngine> engine, int64_t& rows) -> QCoro::Task<> {
                    rows += (co_await engine->sync()).pulled;
                }(engines.back(), pulled));
        }
        const auto start = steady_clock::now();
        orvanta::testing::runTask(allOf(std::move(tasks)));
        const double seconds = duration<double>(steady_clock::now() - start).count();
        if (pulled < int64_t{kEntries} * devices) state.SkipWithError("download incomplete");
        state.counters["rows_per_s"] = static_cast<double>(pulled) / seconds;
        for (auto& engine : engines) engine->close();
        for (auto& store : stores) store->close();
    }
}
BENCHMARK(storeDownloads)
    ->ArgNames({"postgres", "devices"})
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanta::bench
