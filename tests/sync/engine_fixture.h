#pragma once

// An engine over a real SQLite store in a temporary folder, a transport whose answers are
// scripted per call, and timers on a manual clock.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <deque>
#include <map>
#include <variant>

#include "base/single_flight.h"
#include "fixtures.h"
#include "support/manual_timers.h"
#include "support/run_task.h"
#include "sync/local_store.h"
#include "sync/sync_engine.h"

namespace orvanta::sync::testing {

using base::SharedCompletion;
using orvanta::testing::ManualTimers;

using contracts::PullChange;
using contracts::PullRequest;
using contracts::PullResponse;
using contracts::PushRequest;
using contracts::PushResponse;

inline constexpr const char* kDevice = "01890000-0000-7000-8000-0000000000d1";

// A transport whose next answers are scripted; unscripted calls succeed: pushes acknowledge
// every mutation, pulls serve the stream's rows in one page.
class ScriptedTransport : public SyncTransport {
public:
    using PushStep =
        std::variant<TransportErrorKind, std::function<PushResponse(const PushRequest&)>>;
    using PullStep =
        std::variant<TransportErrorKind, std::function<PullResponse(const PullRequest&)>>;

    std::deque<PushStep> pushScript;
    std::deque<PullStep> pullScript;
    // When set, the next call waits until the test completes it.
    std::optional<SharedCompletion<bool>> gate;

    std::vector<PushRequest> pushes;
    std::vector<PullRequest> pulls;

    // What unscripted pulls serve: rows per stream ("" is the user stream), and the epoch.
    std::map<std::string, std::vector<PullChange>> rows;
    int64_t epoch = 0;

    QCoro::Task<PushResponse> push(PushRequest request) override {
        pushes.push_back(request);
        co_await waitAtGate();
        if (pushScript.empty()) co_return acknowledgeAll(request);
        PushStep step = std::move(pushScript.front());
        pushScript.pop_front();
        if (auto* kind = std::get_if<TransportErrorKind>(&step)) {
            throw SyncTransportError(*kind, 0, "scripted failure");
        }
        co_return std::get<1>(step)(request);
    }

    QCoro::Task<PullResponse> pull(PullRequest request) override {
        pulls.push_back(request);
        co_await waitAtGate();
        if (pullScript.empty()) co_return serve(request);
        PullStep step = std::move(pullScript.front());
        pullScript.pop_front();
        if (auto* kind = std::get_if<TransportErrorKind>(&step)) {
            throw SyncTransportError(*kind, 0, "scripted failure");
        }
        co_return std::get<1>(step)(request);
    }

    static PushResponse acknowledgeAll(const PushRequest& request) {
        PushResponse response{{}, "2027-01-15T08:00:00.000Z"};
        for (const Json& m : request.mutations) {
            response.results.push_back({std::string(m[contracts::key::mutation_id].asString()),
                                        contracts::PushStatus::applied,
                                        {},
                                        {},
                                        {}});
        }
        return response;
    }

    PullResponse serve(const PullRequest& request) const {
        PullResponse page;
        auto it = rows.find(request.workspaceId.value_or(""));
        if (it != rows.end()) page.changes = it->second;
        page.roundXmin = "100";
        page.serverTime = "2027-01-15T08:00:00.000Z";
        page.epoch = epoch;
        return page;
    }

private:
    QCoro::Task<> waitAtGate() {
        if (!gate) co_return;
        SharedCompletion<bool> waiting = *gate;
        gate.reset();
        co_await waiting;
    }
};

inline PullChange change(Table table, const std::string& json) {
    return PullChange{table, row(json), contracts::SharedText::of(json)};
}

inline std::string membership(const std::string& workspace, const std::string& status = "active") {
    return R"({"id":")" + v7(700) + R"(","workspace_id":")" + workspace + R"(","user_id":")" +
           kUser + R"(","status":")" + status + R"(","deleted_at":null,"_hlc":{"*":")" + hlcAt(1) +
           "\"}}";
}

inline std::string tag(const std::string& id, const std::string& workspace = kWs) {
    return R"({"id":")" + id + R"(","workspace_id":")" + workspace +
           R"(","name":"t","deleted_at":null,"_hlc":{"*":")" + hlcAt(1) + "\"}}";
}

// The engine's store, with hooks on each commit made aside: `refuse` may fail it before it
// starts (as a failed commit would), `meanwhile` acts while it runs; `released` hears the engine
// give back the store's memory.
class AsideHookStore final : public LocalStore {
public:
    std::function<bool(const std::vector<StoreOp>&)> refuse;
    std::function<void()> meanwhile;
    std::function<void()> released;

    explicit AsideHookStore(std::shared_ptr<LocalStore> inner) : inner_(std::move(inner)) {}
    StoreContents load(const std::function<void(StoredRowView&&)>& eachRow) override {
        return inner_->load(eachRow);
    }
    void commit(const std::vector<StoreOp>& operations) override { inner_->commit(operations); }
    QCoro::Task<> commitAside(std::vector<StoreOp> operations) override {
        if (refuse && refuse(operations)) throw LocalStoreError("commit refused");
        QCoro::Task<> commit = inner_->commitAside(std::move(operations));
        if (meanwhile) meanwhile();
        co_await std::move(commit);
    }
    void releaseMemory() override {
        if (released) released();
        inner_->releaseMemory();
    }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<LocalStore> inner_;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("ORVANTA_DATA_DIR", dir.path().toUtf8());
        open();
    }

    void open() {
        store = openLocalStore(std::string("ov-") + kUser);
        openEngine(store);
    }

    // An engine over `storage`, which may stand in front of `store`.
    void openEngine(std::shared_ptr<LocalStore> storage) {
        EngineOptions options;
        options.storage = std::move(storage);
        options.transport = transport;
        options.deviceId = kDevice;
        options.userId = kUser;
        options.platform = "desktop";
        options.wall = [this] { return wall; };
        options.newId = [this](int64_t) { return v7(++lastId); };
        options.timers = timers;
        engine = openSyncEngine(std::move(options));
    }

    void reopen() {
        engine->close();
        engine.reset();
        store->close();
        open();
    }

    // The engine again, over the same store behind hooks.
    std::shared_ptr<AsideHookStore> reopenWithHooks() {
        engine->close();
        engine.reset();
        auto hooked = std::make_shared<AsideHookStore>(store);
        openEngine(hooked);
        return hooked;
    }

    CycleResult sync() { return orvanta::testing::runTask(engine->sync()); }

    std::string start(const std::string& workspace = kWs) {
        WriteResult written = engine->startTimer({.workspaceId = workspace, .tz = "UTC"});
        EXPECT_TRUE(std::holds_alternative<Json>(written));
        return std::string(std::get<Json>(written)[contracts::key::id].asString());
    }

    std::string upsertTag(int n) {
        auto written = engine->upsert(Table::tags, v7(5000 + n), parseJson(R"({"name":"n"})"), kWs);
        EXPECT_TRUE(std::holds_alternative<Json>(written));
        return std::string(std::get<Json>(written)[contracts::key::mutation_id].asString());
    }

    QTemporaryDir dir;
    int64_t wall = 1800000000000;
    int lastId = 0;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>(wall);
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<LocalStore> store;
    std::shared_ptr<SyncEngine> engine;
};

}  // namespace orvanta::sync::testing
