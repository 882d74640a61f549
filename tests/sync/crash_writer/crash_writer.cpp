// Writes mutations through a real engine as fast as it can and prints each mutation id once its
// write has returned. The crash-safety test kills it at random moments.

#include <QCoreApplication>

#include <cstdio>

#include "contracts/json.h"
#include "contracts/known_keys.h"
#include "sync/local_store.h"
#include "sync/sync_engine.h"

using namespace orvanta;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string user = "00000000-0000-4000-8000-0000000000a1";
    const std::string workspace = "00000000-0000-4000-8000-0000000000b1";
    sync::EngineOptions options;
    options.storage = sync::openLocalStore("ov-" + user);
    options.deviceId = "01890000-0000-7000-8000-0000000000d1";
    options.userId = user;
    options.platform = "desktop";
    auto engine = sync::openSyncEngine(std::move(options));

    std::string running;
    for (int i = 0; i < 100000; ++i) {
        sync::WriteResult written;
        if (running.empty()) {
            written = engine->startTimer({.workspaceId = workspace, .tz = "UTC"});
        } else if (i % 3 == 0) {
            written =
                engine->upsert(contracts::Table::time_entries, running,
                               contracts::parseJson(R"({"description":"edited"})"), workspace);
        } else {
            written = engine->stopTimer({.workspaceId = workspace, .id = running});
        }
        const auto* mutation = std::get_if<contracts::Json>(&written);
        if (!mutation) {
            std::fprintf(stderr, "write failed: %s\n",
                         std::get<sync::WriteFailure>(written).message.c_str());
            return 1;
        }
        const std::string op((*mutation)[contracts::key::op].asString());
        if (op == "start_timer") running = (*mutation)[contracts::key::id].asString();
        if (op == "stop_timer") running.clear();
        std::printf("%s\n",
                    std::string((*mutation)[contracts::key::mutation_id].asString()).c_str());
        std::fflush(stdout);
    }
    return 0;
}
