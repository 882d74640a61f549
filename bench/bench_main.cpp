// Runs every benchmark and prints one line per figure: "name value unit".

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>

namespace {

const char* unitName(benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return "ns";
        case benchmark::kMicrosecond:
            return "us";
        case benchmark::kMillisecond:
            return "ms";
        case benchmark::kSecond:
            return "s";
    }
    return "?";
}

class FigureReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::printf("%s error %s\n", run.benchmark_name().c_str(),
                            run.error_message.c_str());
                continue;
            }
            // A benchmark that only measures (memory) reports its counters and no time.
            if (run.counters.empty()) {
                std::printf("%s %.3f %s\n", run.benchmark_name().c_str(), run.GetAdjustedRealTime(),
                            unitName(run.time_unit));
            }
            for (const auto& [name, counter] : run.counters) {
                std::printf("%s %.1f %s\n", run.benchmark_name().c_str(), counter.value,
                            name.c_str());
            }
            std::fflush(stdout);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the engine's asynchronous steps run on its loop
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
