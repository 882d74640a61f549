#include "tracker/entry_writes.h"

#include <stdexcept>

#include <QString>

#include "contracts/datetime.h"
#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "contracts/value_types.h"
#include "tracker/snapshot_reader.h"

namespace orvanta::tracker {

namespace key = contracts::key;
using contracts::Json;
using contracts::JsonObjectBuilder;
using contracts::Table;

namespace {

// A time as entries keep it: UTC, whole seconds.
std::string entryTime(const std::string& text, const char* field) {
    const auto ms = contracts::parseDateTime(text);
    if (!ms) throw std::invalid_argument(std::string(field) + ": not a date-time");
    return contracts::formatUtc(*ms / 1000 * 1000);
}

Json optionalId(const std::optional<std::string>& id) {
    return id ? Json::string(*id) : Json();
}

Json idList(const std::vector<std::string>& ids) {
    contracts::JsonArrayBuilder list;
    for (const std::string& id : ids) list.append(id);
    return list.build();
}

// The user's own live entry with this id, or nothing.
contracts::Row ownEntry(const sync::SyncEngine& engine, const std::string& userId,
                        const std::string& id) {
    contracts::Row row = engine.row(Table::time_entries, id);
    if (!row || !row[key::deleted_at].isNull() || row[key::user_id].asString() != userId) {
        return contracts::Row();
    }
    return row;
}

// `row` with `patch` laid over it: the entry as the write will leave it here.
Json overlaid(const contracts::Row& row, const Json& patch) {
    JsonObjectBuilder after(row.view());
    for (uint32_t i = 0; i < patch.view().size(); ++i) {
        after.set(patch.view().keyAt(i), patch.view().valueAt(i));
    }
    return after.build();
}

std::string newEntryId(const sync::SyncEngine& engine,
                       const std::function<std::string(int64_t)>& newId) {
    const int64_t now = engine.timerNow();
    return newId ? newId(now) : contracts::newUuidV7(now);
}

void requireAllowed(const sync::SyncEngine& engine, const std::string& userId,
                    const std::string& workspaceId, contracts::JsonView before,
                    contracts::JsonView after) {
    if (auto refusal = entryWriteRefusal(engine, userId, workspaceId, before, after)) {
        throw EntryRefused(*refusal);
    }
}

}  // namespace

std::string cleanDescription(const std::string& text) {
    return contracts::truncateUtf16(QString::fromStdString(text).trimmed().toStdString(),
                                    contracts::kDescriptionMaxLength);
}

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
    const WorkspaceRules rules(engine, userId, workspaceId);
    const contracts::EntryWriteContext context = rules.context();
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

std::optional<Json> editEntry(sync::SyncEngine& engine, const std::string& userId,
                              const command::EditEntry& edit) {
    const contracts::Row row = ownEntry(engine, userId, edit.entryId);
    if (!row) return std::nullopt;
    const EntryView now = entryView(row);

    // A column left alone keeps winning the merges it would win.
    JsonObjectBuilder patch;
    if (edit.description) {
        const std::string description = cleanDescription(*edit.description);
        if (description != now.description) patch.set(key::description, description);
    }
    if (edit.projectId && *edit.projectId != now.projectId) {
        patch.set(key::project_id, optionalId(*edit.projectId));
        // A task belongs to its project.
        if (!edit.taskId) patch.set(key::task_id, Json());
    }
    if (edit.taskId && *edit.taskId != now.taskId) {
        patch.set(key::task_id, optionalId(*edit.taskId));
    }
    if (edit.tagIds && *edit.tagIds != now.tagIds) patch.set(key::tag_ids, idList(*edit.tagIds));
    if (edit.billable && *edit.billable != now.billable) {
        patch.set(key::billable, Json(*edit.billable));
    }
    if (edit.startAt) {
        const std::string start = entryTime(*edit.startAt, "start_at");
        if (contracts::parseDateTime(start) != contracts::parseDateTime(now.startAt)) {
            patch.set(key::start_at, start);
        }
    }
    if (edit.endAt && now.endAt) {
        const std::string end = entryTime(*edit.endAt, "end_at");
        if (contracts::parseDateTime(end) != contracts::parseDateTime(*now.endAt)) {
            patch.set(key::end_at, end);
            patch.set(key::end_src, "edit");
        }
    }
    if (patch.empty()) return std::nullopt;
    const Json written = patch.build();
    requireAllowed(engine, userId, now.workspaceId, row.view(), overlaid(row, written).view());
    return requireWritten(engine.upsert(Table::time_entries, now.id, written, now.workspaceId));
}

Json addEntry(sync::SyncEngine& engine, const std::string& userId, const std::string& workspaceId,
              const command::AddEntry& entry, const std::function<std::string(int64_t)>& newId) {
    const Json written = JsonObjectBuilder()
                             .set(key::description, cleanDescription(entry.description))
                             .set(key::project_id, optionalId(entry.projectId))
                             .set(key::task_id, optionalId(entry.taskId))
                             .set(key::tag_ids, idList(entry.tagIds))
                             .set(key::billable, Json(entry.billable))
                             .set(key::start_at, entryTime(entry.startAt, "start_at"))
                             .set(key::end_at, entryTime(entry.endAt, "end_at"))
                             .set(key::end_src, "edit")
                             .set(key::type, "regular")
                             .set(key::tz, localTimeZone())
                             .set(key::workspace_id, workspaceId)
                             .set(key::user_id, userId)
                             .build();
    requireAllowed(engine, userId, workspaceId, Json().view(), written.view());
    return requireWritten(
        engine.upsert(Table::time_entries, newEntryId(engine, newId), written, workspaceId));
}

std::optional<Json> deleteEntry(sync::SyncEngine& engine, const std::string& userId,
                                const command::DeleteEntry& deletion) {
    const contracts::Row row = ownEntry(engine, userId, deletion.entryId);
    if (!row) return std::nullopt;
    const std::string workspace(row[key::workspace_id].asString());
    if (row[key::end_at].isNull() && !deletion.evenIfRunning) {
        return requireWritten(engine.stopTimer({.workspaceId = workspace, .id = deletion.entryId}));
    }
    requireAllowed(engine, userId, workspace, row.view(), row.view());
    return requireWritten(engine.remove(Table::time_entries, deletion.entryId, workspace));
}

std::optional<Json> restoreEntry(sync::SyncEngine& engine, const std::string& userId,
                                 const std::string& entryId,
                                 const std::function<std::string(int64_t)>& newId) {
    const contracts::Row row = engine.row(Table::time_entries, entryId);
    if (!row || row[key::deleted_at].isNull() || row[key::user_id].asString() != userId) {
        return std::nullopt;
    }
    JsonObjectBuilder copy;
    for (contracts::Key column :
         {key::workspace_id, key::user_id, key::project_id, key::task_id, key::description,
          key::start_at, key::end_at, key::billable, key::tag_ids, key::type, key::custom_fields,
          key::tz, key::end_src}) {
        if (row.has(column)) copy.set(column, row[column]);
    }
    const Json written = copy.build();
    const std::string workspace(row[key::workspace_id].asString());
    requireAllowed(engine, userId, workspace, Json().view(), written.view());
    return requireWritten(
        engine.upsert(Table::time_entries, newEntryId(engine, newId), written, workspace));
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
