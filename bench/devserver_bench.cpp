// A full download of 100k time entries from the development backend, over HTTP, in pull pages
// of 1000.

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <chrono>

#include "accounts.h"
#include "backend/sync_rpc_transport.h"
#include "contracts/known_keys.h"
#include "dev_server.h"
#include "fixtures.h"
#include "support/run_task.h"

namespace orvanta::bench {
namespace {

using namespace std::chrono;
namespace key = contracts::key;

void fullDownloadOverHttp(benchmark::State& state) {
    constexpr int kEntries = 100000;
    QTemporaryDir dir;
    devserver::ServerOptions options;
    options.dataDir = dir.path();
    devserver::DevServer server(options);
    const quint16 port = server.listen(0);

    devserver::ServerDatabase db(dir.path());
    devserver::ServerWriter writer(db, [] { return QDateTime::currentMSecsSinceEpoch(); });
    const std::string userId = std::get<std::string>(
        devserver::createAccount(writer, {"bench@orvanta.test", "bench-password", "Bench"}));
    const std::string workspace(
        db.row(contracts::Table::profiles, userId)[key::default_workspace_id].asString());
    db.write([&](int64_t txid) {
        for (unsigned i = 0; i < kEntries; ++i) {
            contracts::JsonObjectBuilder entry(contracts::parseJson(typicalEntryJson(i)));
            entry.set(key::workspace_id, workspace).set(key::user_id, userId);
            writer.put(contracts::Table::time_entries, entry.build(), userId, txid);
        }
        return true;
    });

    devserver::Auth auth(db, dir.path(), 3600, [] { return QDateTime::currentMSecsSinceEpoch(); });
    const std::string token(
        auth.issueSession(*db.accountById(userId))[contracts::key::access_token].asString());
    auto client = std::make_shared<backend::BackendClient>(
        backend::BackendConfig{QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)),
                               options.publishableKey},
        [token]() -> std::optional<std::string> { return token; });
    auto transport = backend::createSyncTransport(client);

    double rowsPerSecond = 0;
    for (auto _ : state) {
        size_t rows = 0;
        std::optional<contracts::KeysetPosition> after;
        const auto start = steady_clock::now();
        for (bool more = true; more;) {
            contracts::PullRequest request{"0189a1b2-c3d4-7e5f-8a6b-7c8d9e0f1aff", workspace,
                                           std::nullopt, after, 1000};
            const contracts::PullResponse page =
                orvanta::testing::runTask(transport->pull(request));
            rows += page.changes.size();
            more = page.hasMore;
            after = page.nextAfter;
        }
        const double seconds = duration<double>(steady_clock::now() - start).count();
        if (rows < kEntries) state.SkipWithError("download incomplete");
        rowsPerSecond = static_cast<double>(rows) / seconds;
    }
    state.counters["rows_per_s"] = rowsPerSecond;
}
BENCHMARK(fullDownloadOverHttp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanta::bench
