// The engine against real SQLite files: applying a pull page (with its floor, parsing the page
// and inserting its rows in one transaction), opening over a large store and the resident
// memory that adds, a push phase, and the latency of one write.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <simdjson.h>

#include <algorithm>
#include <chrono>

#include "contracts/known_keys.h"
#include "fixtures.h"
#include "support/run_task.h"
#include "sync/local_store.h"
#include "sync/sqlite.h"
#include "sync/sync_engine.h"

namespace orvanta::bench {
namespace {

using contracts::Table;
using namespace std::chrono;

constexpr const char* kDevice = "0189a1b2-c3d4-7e5f-8a6b-7c8d9e0f1aff";

double msSince(steady_clock::time_point start) {
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string pageJson(unsigned first, unsigned count) {
    std::string page = R"({"changes":[)";
    for (unsigned i = 0; i < count; ++i) {
        if (i) page += ',';
        page += R"({"t":"time_entries","row":)" + typicalEntryJson(first + i) + "}";
    }
    page += R"(],"has_more":false,"next_after":null,"round_xmin":"900000",)"
            R"("server_time":"2026-12-01T09:30:00.000Z","epoch":0,"purge_horizon":null})";
    return page;
}

// Answers pushes at once; serves the membership of the benchmark's workspace and, for that
// workspace, the page text parsed and validated as the real transport would.
class InstantTransport : public sync::SyncTransport {
public:
    std::string workspacePage;

    QCoro::Task<contracts::PushResponse> push(contracts::PushRequest request) override {
        contracts::PushResponse response{{}, "2026-12-01T09:30:00.000Z"};
        for (const auto& m : request.mutations) {
            response.results.push_back({std::string(m[contracts::key::mutation_id].asString()),
                                        contracts::PushStatus::applied,
                                        {},
                                        {},
                                        {}});
        }
        co_return response;
    }

    QCoro::Task<contracts::PullResponse> pull(contracts::PullRequest request) override {
        const std::string membership =
            std::string(R"({"id":"0189aaaa-c3d4-7e5f-8a6b-000000000001","workspace_id":")") +
            workspaceId(0) + R"(","user_id":")" + kUser +
            R"(","status":"active","deleted_at":null,"_hlc":{"*":"1764000000000:0000:9e0f1a2b"}})";
        const std::string text =
            request.workspaceId
                ? workspacePage
                : R"({"changes":[{"t":"memberships","row":)" + membership +
                      R"(}],"has_more":false,"next_after":null,"round_xmin":"1",)"
                      R"("server_time":"2026-12-01T09:30:00.000Z","epoch":0,"purge_horizon":null})";
        auto validated = contracts::validatePullResponse(contracts::SharedText::of(text));
        co_return std::get<contracts::PullResponse>(std::move(validated));
    }
};

struct BenchEngine {
    QTemporaryDir dir;
    std::shared_ptr<sync::LocalStore> store;
    std::shared_ptr<InstantTransport> transport = std::make_shared<InstantTransport>();
    std::shared_ptr<sync::SyncEngine> engine;

    BenchEngine() {
        qputenv("ORVANTA_DATA_DIR", dir.path().toUtf8());
        store = sync::openLocalStore(std::string("ov-") + kUser);
    }
    void open() {
        sync::EngineOptions options;
        options.storage = store;
        options.transport = transport;
        options.deviceId = kDevice;
        options.userId = kUser;
        options.platform = "desktop";
        engine = sync::openSyncEngine(std::move(options));
    }
};

// One pull page of 1000 entries: parse, merge, commit, rebuild, emit; against the floor of
// parsing the same text with simdjson and inserting each row's raw text in one SQLite
// transaction.
void pullPageApply(benchmark::State& state) {
    BenchEngine bench;
    bench.open();
    std::vector<double> apply, floor;
    unsigned round = 0;
    for (auto _ : state) {
        // New rows each round, so every page inserts as a first download would.
        bench.transport->workspacePage = pageJson(round * 1000, 1000);
        auto start = steady_clock::now();
        const sync::CycleResult result = orvanta::testing::runTask(bench.engine->sync());
        apply.push_back(msSince(start));
        if (result.pulled < 1000) state.SkipWithError("page not applied");

        sync::sqlite::Database db((bench.dir.path() + "/floor.sqlite3").toStdString());
        db.exec("PRAGMA journal_mode = WAL");
        db.exec("PRAGMA synchronous = FULL");
        db.exec(
            "CREATE TABLE IF NOT EXISTS rows (t TEXT, id TEXT, stream TEXT, row TEXT, PRIMARY KEY "
            "(t, id)) WITHOUT ROWID");
        const simdjson::padded_string text(pageJson(round * 1000 + 500000, 1000));
        start = steady_clock::now();
        // Nothing of ours in between: simdjson hands each row's text as the page holds it, and
        // the element's place stands in for its id.
        simdjson::ondemand::parser parser;
        simdjson::ondemand::document page = parser.iterate(text);
        db.exec("BEGIN");
        auto insert = db.prepare("INSERT OR REPLACE INTO rows VALUES (?, ?, ?, ?)");
        int64_t place = 0;
        for (auto change : page["changes"].get_array()) {
            simdjson::ondemand::value value = change["row"];
            const std::string_view row = simdjson::to_json_string(value);
            insert.bind(1, "time_entries")
                .bind(2, std::to_string(round * 1000 + 500000 + place++))
                .bind(3, "")
                .bind(4, row)
                .run();
        }
        db.exec("COMMIT");
        floor.push_back(msSince(start));
        ++round;
    }
    state.counters["apply_ms"] = median(apply);
    state.counters["floor_ms"] = median(floor);
    state.counters["ratio"] = median(apply) / median(floor);
}
BENCHMARK(pullPageApply)->Iterations(15)->Unit(benchmark::kMillisecond);

// Fills the store with `count` typical entries.
void putEntries(sync::LocalStore& store, unsigned count) {
    std::vector<sync::StoreOp> rows;
    for (unsigned i = 0; i < count; ++i) {
        contracts::Row row(contracts::parseJson(typicalEntryJson(i)));
        rows.push_back(sync::store_op::PutRow{Table::time_entries,
                                              std::string(row[contracts::key::id].asString()),
                                              workspaceId(i),
                                              row,
                                              {}});
    }
    store.commit(rows);
}

void openEngine(benchmark::State& state) {
    BenchEngine bench;
    putEntries(*bench.store, 100000);
    std::vector<double> opens;
    for (auto _ : state) {
        bench.engine.reset();
        bench.store->close();
        bench.store = sync::openLocalStore(std::string("ov-") + kUser);
        const auto start = steady_clock::now();
        bench.open();
        opens.push_back(msSince(start));
    }
    state.counters["open_100k_ms"] = median(opens);
}
BENCHMARK(openEngine)->Iterations(3)->Unit(benchmark::kMillisecond);

// Resident bytes an opened engine adds per entry: a fresh process opens the engine over 100k
// entries, another over an empty store; the difference over the entry count.
void engineMemory(benchmark::State& state) {
    constexpr unsigned kEntries = 100000;
    QTemporaryDir dir;
    for (const char* folder : {"/empty", "/full"}) {
        qputenv("ORVANTA_DATA_DIR", (dir.path() + folder).toUtf8());
        auto store = sync::openLocalStore(std::string("ov-") + kUser);
        putEntries(*store, std::string(folder) == "/full" ? kEntries : 0);
        store->close();
    }
    const QString probe = QCoreApplication::applicationDirPath() + "/memory/engine_open_probe";
    auto residentAfterOpening = [&](const char* folder) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVANTA_DATA_DIR", dir.path() + folder);
        process.setProcessEnvironment(environment);
        process.start(probe, {QString::fromLatin1(kUser)});
        if (!process.waitForFinished(60000) || process.exitCode() != 0) return -1.0;
        return process.readAllStandardOutput().trimmed().toDouble();
    };
    std::vector<double> perEntry;
    for (auto _ : state) {
        const double empty = residentAfterOpening("/empty");
        const double full = residentAfterOpening("/full");
        if (empty <= 0 || full <= 0)
            state.SkipWithError("the probe failed: build engine_open_probe");
        perEntry.push_back((full - empty) / kEntries);
    }
    state.counters["engine_bytes_per_entry"] = median(perEntry);
}
BENCHMARK(engineMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

void pushPhase(benchmark::State& state) {
    BenchEngine bench;
    bench.open();
    bench.transport->workspacePage = pageJson(0, 0);
    std::vector<double> phases, writes;
    for (auto _ : state) {
        for (unsigned n = 0; n < 250; ++n) {
            const auto start = steady_clock::now();
            bench.engine->upsert(Table::tags, uuid(4, n), contracts::parseJson(R"({"name":"tag"})"),
                                 workspaceId(0));
            writes.push_back(msSince(start));
        }
        const auto start = steady_clock::now();
        const sync::CycleResult result = orvanta::testing::runTask(bench.engine->sync());
        phases.push_back(msSince(start));
        if (result.acked != 250) state.SkipWithError("not all acknowledged");
    }
    state.counters["push_250_ms"] = median(phases);
    state.counters["write_median_ms"] = median(writes);
}
BENCHMARK(pushPhase)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanta::bench
