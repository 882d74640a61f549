// Opens the engine of one user's local store in the data folder ($ORVANTA_DATA_DIR) and prints
// the process's resident bytes once it is open: run in a fresh process, over a full store and
// over an empty one, the difference is what the replica costs.
// Usage: engine_open_probe USER_ID

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <string>

#include "sync/local_store.h"
#include "sync/sync_engine.h"

namespace {

long residentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine_open_probe USER_ID\n");
        return 2;
    }
    const std::string userId = argv[1];
    std::shared_ptr<orvanta::sync::LocalStore> store =
        orvanta::sync::openLocalStore("ov-" + userId);
    orvanta::sync::EngineOptions options;
    options.storage = store;
    options.deviceId = "0189a1b2-c3d4-7e5f-8a6b-7c8d9e0f1aff";
    options.userId = userId;
    options.platform = "desktop";
    const auto engine = orvanta::sync::openSyncEngine(std::move(options));
    std::printf("%ld\n", residentBytes());
    engine->close();
    store->close();
    return 0;
}
