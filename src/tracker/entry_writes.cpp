#include "tracker/entry_writes.h"

#include <stdexcept>

#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "tracker/snapshot_reader.h"

namespace orvanta::tracker {

namespace key = contracts::key;
using contracts::Json;
using contracts::JsonObjectBuilder;
using contracts::Table;

Json requireWritten(const sync::WriteResult& written) {
    if (const auto* failure = std::get_if<sync::WriteFailure>(&written)) {
        throw std::runtime_error(failure->message);
    }
    return std::get<Json>(written);
}

sync::StartTimerFields continuationOf(const EntryView& entry, std::optional<std::string> startAt) {
    contracts::JsonArrayBuilder tagIds;
    for (const std::string& tag : entry.tagIds) tagIds.append(tag);
    return {.workspaceId = entry.workspaceId,
            .tz = localTimeZone(),
            .startAt = std::move(startAt),
            .projectId = entry.projectId,
            .taskId = entry.taskId,
            .description = entry.description,
            .tagIds = tagIds.build(),
            .billable = entry.billable};
}

std::optional<contracts::EntryRefusal> entryWriteRefusal(const sync::SyncEngine& engine,
                                                         const std::string& userId,
                                                         const std::string& workspaceId,
                                                         contracts::JsonView before,
                                                         contracts::JsonView after) {
    const contracts::Row workspace = engine.row(Table::workspaces, workspaceId);
    bool manager = false;
    for (const contracts::Row& m : engine.rows(Table::memberships, {.workspaceId = workspaceId})) {
        if (m[key::user_id].asString() != userId) continue;
        const std::string_view role = m[key::role].asString();
        manager = role == "owner" || role == "admin" || role == "manager";
    }
    const contracts::EntryWriteContext context{.settings = workspace[key::settings],
                                               .timeZone = workspace[key::timezone].asString(),
                                               .manager = manager,
                                               .nowMs = engine.timerNow()};
    // Moving an entry into the lock is as much a change of locked time as changing one there.
    if (!before.isAbsent() && !before.isNull()) {
        if (auto refusal = contracts::entryReadOnly(before, context)) return refusal;
    }
    if (auto refusal = contracts::entryReadOnly(after, context)) return refusal;
    return contracts::checkSavedEntry(after, context);
}

std::optional<Json> stopRunningEntry(sync::SyncEngine& engine, const std::string& userId) {
    const auto running = runningEntry(engine, userId);
    if (!running) return std::nullopt;
    return requireWritten(
        engine.stopTimer({.workspaceId = running->workspaceId, .id = running->id}));
}

std::vector<Json> writeIdlePlan(sync::SyncEngine& engine, const EntryView& entry,
                                const std::vector<PlannedOperation>& plan,
                                const std::function<std::string(int64_t)>& newId) {
    using Op = PlannedOperation::Op;
    std::vector<Json> written;
    for (const PlannedOperation& planned : plan) {
        switch (planned.op) {
            case Op::stop:
                written.push_back(requireWritten(engine.stopTimer(
                    {.workspaceId = entry.workspaceId, .id = entry.id, .endAt = planned.endAt})));
                break;
            case Op::remove:
                written.push_back(requireWritten(
                    engine.remove(Table::time_entries, entry.id, entry.workspaceId)));
                break;
            case Op::add_break: {
                const int64_t now = engine.timerNow();
                const std::string breakId = newId ? newId(now) : contracts::newUuidV7(now);
                written.push_back(requireWritten(
                    engine.upsert(Table::time_entries, breakId,
                                  JsonObjectBuilder()
                                      .set(key::description, "")
                                      .set(key::project_id, Json())
                                      .set(key::task_id, Json())
                                      .set(key::tag_ids, contracts::JsonArrayBuilder().build())
                                      .set(key::start_at, planned.startAt)
                                      .set(key::end_at, planned.endAt)
                                      .set(key::tz, localTimeZone())
                                      .set(key::type, "break")
                                      .set(key::billable, Json(false))
                                      .build(),
                                  entry.workspaceId)));
                break;
            }
            case Op::continue_entry:
                written.push_back(
                    requireWritten(engine.startTimer(continuationOf(entry, planned.startAt))));
                break;
        }
    }
    return written;
}

}  // namespace orvanta::tracker
