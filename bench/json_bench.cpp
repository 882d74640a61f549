#include <benchmark/benchmark.h>
#include <malloc.h>

#include <vector>

#include "contracts/known_keys.h"
#include "fixtures.h"

namespace orvanta::bench {
namespace {

using contracts::Row;
namespace key = contracts::key;

size_t heapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap held by 10k typical rows parsed from text, per row (allocator overhead included).
void rowMemory(benchmark::State& state) {
    constexpr unsigned kRows = 10000;
    std::vector<std::string> texts;
    for (unsigned i = 0; i < kRows; ++i) texts.push_back(typicalEntryJson(i));
    size_t textBytes = 0;
    for (const auto& t : texts) textBytes += t.size();
    for (auto _ : state) {
        std::vector<Row> rows;
        rows.reserve(kRows);
        const size_t before = heapInUse();
        for (const auto& t : texts) rows.emplace_back(contracts::parseJson(t));
        const size_t after = heapInUse();
        state.counters["bytes_per_row"] = double(after - before) / kRows;
        state.counters["json_bytes_per_row"] = double(textBytes) / kRows;
    }
}
BENCHMARK(rowMemory)->Iterations(1);

void columnLookup(benchmark::State& state) {
    std::vector<Row> rows;
    for (unsigned i = 0; i < 1000; ++i)
        rows.emplace_back(contracts::parseJson(typicalEntryJson(i)));
    const contracts::Key columns[] = {key::id,     key::description, key::start_at,
                                      key::end_at, key::_txid,       key::workspace_id,
                                      key::tz,     key::deleted_at};
    size_t i = 0;
    for (auto _ : state) {
        const Row& r = rows[i % rows.size()];
        benchmark::DoNotOptimize(r[columns[i % std::size(columns)]].asString());
        ++i;
    }
}
BENCHMARK(columnLookup);

void rowFromText(benchmark::State& state) {
    std::vector<std::string> texts;
    for (unsigned i = 0; i < 1000; ++i) texts.push_back(typicalEntryJson(i));
    size_t i = 0;
    for (auto _ : state) {
        Row r(contracts::parseJson(texts[i++ % texts.size()]));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(rowFromText);

}  // namespace
}  // namespace orvanta::bench
