// The commands that correct entries: editing, adding by hand, deleting and bringing back.

#include <QString>

#include <stdexcept>

#include "contracts/datetime.h"
#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "contracts/value_types.h"
#include "sync/sync_engine.h"
#include "tracker/entry_writes.h"
#include "tracker/service_state.h"
#include "tracker/snapshot_reader.h"
#include "tracker/tracker_service.h"

namespace orvanta::tracker {

namespace key = contracts::key;
using contracts::Json;
using contracts::JsonObjectBuilder;
using contracts::Row;
using contracts::Table;

namespace {

std::string cleanDescription(const std::string& text) {
    return contracts::truncateUtf16(QString::fromStdString(text).trimmed().toStdString(),
                                    contracts::kDescriptionMaxLength);
}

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
Row ownEntry(const sync::SyncEngine& engine, const std::string& userId, const std::string& id) {
    Row row = engine.row(Table::time_entries, id);
    if (!row || !row[key::deleted_at].isNull() || row[key::user_id].asString() != userId) {
        return Row();
    }
    return row;
}

// `row` with `patch` laid over it: the entry as the write will leave it here.
Json overlaid(const Row& row, const Json& patch) {
    JsonObjectBuilder after(row.view());
    for (uint32_t i = 0; i < patch.view().size(); ++i) {
        after.set(patch.view().keyAt(i), patch.view().valueAt(i));
    }
    return after.build();
}

}  // namespace

QCoro::Task<> TrackerService::handle(command::EditEntry command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    sync::SyncEngine& engine = *user->engine;
    const Row row = ownEntry(engine, user->userId, command.entryId);
    if (!row) co_return;
    const EntryView now = entryView(row);

    // Only what changed is written: a column left alone keeps winning merges it would win.
    JsonObjectBuilder patch;
    if (command.description) {
        const std::string description = cleanDescription(*command.description);
        if (description != now.description) patch.set(key::description, description);
    }
    if (command.projectId && *command.projectId != now.projectId) {
        patch.set(key::project_id, optionalId(*command.projectId));
        // A task belongs to its project.
        if (!command.taskId) patch.set(key::task_id, Json());
    }
    if (command.taskId && *command.taskId != now.taskId) {
        patch.set(key::task_id, optionalId(*command.taskId));
    }
    if (command.tagIds && *command.tagIds != now.tagIds) {
        patch.set(key::tag_ids, idList(*command.tagIds));
    }
    if (command.billable && *command.billable != now.billable) {
        patch.set(key::billable, Json(*command.billable));
    }
    if (command.startAt) {
        const std::string start = entryTime(*command.startAt, "start_at");
        if (contracts::parseDateTime(start) != contracts::parseDateTime(now.startAt)) {
            patch.set(key::start_at, start);
        }
    }
    // A running entry ends by being stopped, not edited.
    if (command.endAt && now.endAt) {
        const std::string end = entryTime(*command.endAt, "end_at");
        if (contracts::parseDateTime(end) != contracts::parseDateTime(*now.endAt)) {
            patch.set(key::end_at, end);
            patch.set(key::end_src, "edit");
        }
    }
    if (patch.empty()) co_return;
    const Json written = patch.build();
    const Json after = overlaid(row, written);
    if (auto refusal =
            entryWriteRefusal(engine, user->userId, now.workspaceId, row.view(), after.view())) {
        throw EntryRefused(*refusal);
    }
    requireWritten(engine.upsert(Table::time_entries, now.id, written, now.workspaceId));
    kick(*user);
}

QCoro::Task<> TrackerService::handle(command::AddEntry command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    sync::SyncEngine& engine = *user->engine;
    const auto workspace = defaultWorkspace(engine, user->userId);
    if (!workspace) throw NoWorkspace();
    const Json entry = JsonObjectBuilder()
                           .set(key::description, cleanDescription(command.description))
                           .set(key::project_id, optionalId(command.projectId))
                           .set(key::task_id, optionalId(command.taskId))
                           .set(key::tag_ids, idList(command.tagIds))
                           .set(key::billable, Json(command.billable))
                           .set(key::start_at, entryTime(command.startAt, "start_at"))
                           .set(key::end_at, entryTime(command.endAt, "end_at"))
                           .set(key::end_src, "edit")
                           .set(key::type, "regular")
                           .set(key::tz, localTimeZone())
                           .set(key::workspace_id, *workspace)
                           .set(key::user_id, user->userId)
                           .build();
    if (auto refusal =
            entryWriteRefusal(engine, user->userId, *workspace, Json().view(), entry.view())) {
        throw EntryRefused(*refusal);
    }
    requireWritten(engine.upsert(Table::time_entries, contracts::newUuidV7(engine.timerNow()),
                                 entry, *workspace));
    kick(*user);
}

QCoro::Task<> TrackerService::handle(command::DeleteEntry command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    sync::SyncEngine& engine = *user->engine;
    const Row row = ownEntry(engine, user->userId, command.entryId);
    if (!row) co_return;
    const std::string workspace(row[key::workspace_id].asString());
    if (row[key::end_at].isNull() && !command.evenIfRunning) {
        requireWritten(engine.stopTimer({.workspaceId = workspace, .id = command.entryId}));
    } else {
        if (auto refusal =
                entryWriteRefusal(engine, user->userId, workspace, row.view(), row.view())) {
            throw EntryRefused(*refusal);
        }
        requireWritten(engine.remove(Table::time_entries, command.entryId, workspace));
    }
    kick(*user);
}

QCoro::Task<> TrackerService::handle(command::RestoreEntry command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    sync::SyncEngine& engine = *user->engine;
    const Row row = engine.row(Table::time_entries, command.entryId);
    if (!row || row[key::deleted_at].isNull() || row[key::user_id].asString() != user->userId) {
        co_return;
    }
    // Every device holds the deletion for good; the entry comes back as a copy of what it was.
    JsonObjectBuilder copy;
    for (contracts::Key column :
         {key::workspace_id, key::user_id, key::project_id, key::task_id, key::description,
          key::start_at, key::end_at, key::billable, key::tag_ids, key::type, key::custom_fields,
          key::tz, key::end_src}) {
        if (row.has(column)) copy.set(column, row[column]);
    }
    const Json entry = copy.build();
    const std::string workspace(row[key::workspace_id].asString());
    if (auto refusal =
            entryWriteRefusal(engine, user->userId, workspace, Json().view(), entry.view())) {
        throw EntryRefused(*refusal);
    }
    requireWritten(engine.upsert(Table::time_entries, contracts::newUuidV7(engine.timerNow()),
                                 entry, workspace));
    kick(*user);
}

}  // namespace orvanta::tracker
