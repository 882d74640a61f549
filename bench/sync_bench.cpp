#include <benchmark/benchmark.h>

#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "fixtures.h"

namespace orvanta::bench {
namespace {

using contracts::Row;
using contracts::Table;
using sync::OutboxRecord;

void tickHlc(benchmark::State& state) {
    std::string last = hlcAt(1800000000000);
    for (auto _ : state) {
        last = contracts::tickHlc(last, 1800000000000, "9e0f1a2b");
        benchmark::DoNotOptimize(last);
        if (last[14] == '9') last = hlcAt(1800000000000);  // keep the counter in range
    }
}
BENCHMARK(tickHlc);

// start_timer finds and stops the running entry, then adds the new one.
void applyStartTimer(benchmark::State& state) {
    const auto entries = static_cast<unsigned>(state.range(0));
    sync::ReplicaStore store = storeWithEntries(entries);
    unsigned n = 0;
    for (auto _ : state) {
        store.applyNew(OutboxRecord{n + 1, startTimerRecord(n), 0, 0, {}, false});
        ++n;
    }
}
BENCHMARK(applyStartTimer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void mergeRow(benchmark::State& state) {
    Row local(contracts::parseJson(typicalEntryJson(1)));
    std::string serverText = typicalEntryJson(1);
    // The server's copy has a newer description stamp.
    serverText.replace(serverText.find("\"end_at\":\"", serverText.find("_hlc")), 0,
                       "\"description\":\"" + hlcAt(1999999999999) + "\",");
    Row server(contracts::parseJson(serverText));
    for (auto _ : state) benchmark::DoNotOptimize(sync::ReplicaStore::mergeRow(local, server));
}
BENCHMARK(mergeRow);

// Replays an outbox of starts and stops over 100k base rows.
void rebuild(benchmark::State& state) {
    sync::ReplicaStore store = storeWithEntries(100000);
    std::vector<OutboxRecord> records;
    const auto count = static_cast<unsigned>(state.range(0));
    for (unsigned n = 0; n < count; ++n) {
        contracts::Json record =
            n % 2 == 0 ? startTimerRecord(n, n / 2) : stopTimerRecord(n, uuid(7, n * 97 % 100000));
        records.push_back(OutboxRecord{n + 1, record, 1800000000000, 0, {}, false});
    }
    store.rebuild(records, {});
    for (auto _ : state) benchmark::DoNotOptimize(store.rebuild(records, {}));
}
BENCHMARK(rebuild)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanta::bench
