#include "contracts/known_keys.h"
#include "sync/sync_engine.h"
#include "tracker/entry_writes.h"
#include "tracker/service_state.h"
#include "tracker/snapshot_reader.h"
#include "tracker/tracker_service.h"

namespace orvanta::tracker {

namespace key = contracts::key;
using contracts::Table;

QCoro::Task<std::optional<IdleRecord>> TrackerService::idleRecord() {
    const auto stored = co_await host_->read(StorageArea::session, kIdleKey);
    co_return stored ? IdleRecord::fromJson(*stored) : std::nullopt;
}

QCoro::Task<> TrackerService::idleState(IdleReport report) {
    auto self = shared_from_this();
    const auto user = co_await restore();
    const auto old = co_await idleRecord();
    const int64_t now = user ? user->engine->timerNow() : wall_();
    std::optional<std::string> running;
    if (user) {
        if (auto entry = runningEntry(*user->engine, user->userId)) running = entry->id;
    }
    const auto next = nextIdleRecord(report, old, running, now, host_->idleThresholdMs());
    if (next) {
        co_await host_->write(StorageArea::session, kIdleKey, next->toJson());
    } else {
        co_await host_->remove(StorageArea::session, kIdleKey);
    }
    if (next && next->complete() && (!old || !old->complete())) co_await host_->showIdlePrompt();
    schedulePublication();
}

QCoro::Task<> TrackerService::handle(command::ResolveIdle command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    const auto record = co_await idleRecord();
    // Gone from here on, whatever follows.
    co_await host_->remove(StorageArea::session, kIdleKey);
    schedulePublication();
    const contracts::Row row = record && record->complete()
                                   ? user->engine->row(Table::time_entries, record->entryId)
                                   : contracts::Row();
    if (row && row[key::deleted_at].isNull()) {
        const EntryView entry = entryView(row);
        const auto plan = planIdleResolution(idleChoiceFromName(command.choice), entry,
                                             record->idleStartMs, *record->returnMs);
        writeIdlePlan(*user->engine, entry, plan);
    }
    kick(*user);
}

}  // namespace orvanta::tracker
