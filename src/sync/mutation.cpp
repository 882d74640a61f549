#include "sync/mutation.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "contracts/datetime.h"
#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "contracts/value_types.h"

namespace orvanta::sync {

namespace key = contracts::key;
using contracts::checkMember;
using contracts::JsonArrayBuilder;
using contracts::JsonObjectBuilder;
using contracts::RecordPath;
using contracts::refuse;
using contracts::stringMember;

namespace {

constexpr std::string_view kOpNames[] = {"upsert", "delete", "start_timer", "stop_timer",
                                         "split_entry"};
constexpr size_t kMaxTags = 100;

std::optional<MutationOp> opFromName(std::string_view name) {
    for (size_t i = 0; i < std::size(kOpNames); ++i) {
        if (kOpNames[i] == name) return static_cast<MutationOp>(i);
    }
    return std::nullopt;
}

// --- schema ------------------------------------------------------------------------------

bool isUuidValue(JsonView v) {
    return v.isString() && contracts::isUuid(v.asString());
}
bool isUuidOrNull(JsonView v) {
    return (!v.isAbsent() && v.isNull()) || isUuidValue(v);
}
bool isUuidV7Value(JsonView v) {
    return v.isString() && contracts::isUuidV7(v.asString());
}
bool isHlcValue(JsonView v) {
    return v.isString() && contracts::isHlc(v.asString());
}
bool isDateTimeValue(JsonView v) {
    return v.isString() && contracts::isDateTimeText(v.asString());
}
bool isEntityValue(JsonView v) {
    return v.isString() && contracts::entityFromName(v.asString()).has_value();
}
bool isObjectValue(JsonView v) {
    return v.isObject();
}
bool isDescription(JsonView v) {
    return v.isString() && contracts::utf16Length(v.asString()) <= contracts::kDescriptionMaxLength;
}
bool isTagList(JsonView v) {
    if (!v.isArray() || v.size() > kMaxTags) return false;
    for (uint32_t i = 0; i < v.size(); ++i) {
        if (!isUuidValue(v.at(i))) return false;
    }
    return true;
}
bool isBoolOrNull(JsonView v) {
    return v.isBool() || (!v.isAbsent() && v.isNull());
}
bool isZone(JsonView v) {
    return v.isString() && contracts::isTimeZoneName(v.asString());
}
bool isEntryTypeOrAbsent(JsonView v) {
    return v.isAbsent() || (v.isString() && (v.asString() == "regular" || v.asString() == "break"));
}

// Refuses the mutation record at `at` at its first field that does not fit.
void checkMutation(JsonView record, const RecordPath& at) {
    if (!record.isObject()) refuse(at, "a mutation must be an object");
    checkMember(record, key::mutation_id, at, isUuidValue, "a UUID");
    checkMember(record, key::workspace_id, at, isUuidOrNull, "a UUID or null");
    checkMember(record, key::hlc, at, isHlcValue, "an HLC");
    checkMember(
        record, key::op, at, [](JsonView v) { return v.isString() && opFromName(v.asString()); },
        "one of upsert, delete, start_timer, stop_timer, split_entry");

    switch (mutationOp(record)) {
        case MutationOp::upsert:
            checkMember(record, key::entity, at, isEntityValue, "a replicated table");
            checkMember(record, key::id, at, isUuidValue, "a UUID");
            checkMember(record, key::patch, at, isObjectValue, "an object");
            break;
        case MutationOp::remove:
            checkMember(record, key::entity, at, isEntityValue, "a replicated table");
            checkMember(record, key::id, at, isUuidValue, "a UUID");
            break;
        case MutationOp::start_timer:
            checkMember(record, key::workspace_id, at, isUuidValue, "a UUID");
            checkMember(record, key::id, at, isUuidV7Value, "a version-7 UUID");
            checkMember(record, key::start_at, at, isDateTimeValue, "a date-time");
            checkMember(record, key::project_id, at, isUuidOrNull, "a UUID or null");
            checkMember(record, key::task_id, at, isUuidOrNull, "a UUID or null");
            checkMember(record, key::description, at, isDescription,
                        "text of at most 3000 characters");
            checkMember(record, key::tag_ids, at, isTagList, "a list of at most 100 UUIDs");
            checkMember(record, key::billable, at, isBoolOrNull, "a boolean or null");
            checkMember(record, key::custom_fields, at, isObjectValue, "an object");
            checkMember(record, key::tz, at, isZone, "a time-zone name of 1 to 64 characters");
            checkMember(record, key::type, at, isEntryTypeOrAbsent, "regular or break");
            break;
        case MutationOp::stop_timer:
            checkMember(record, key::workspace_id, at, isUuidValue, "a UUID");
            checkMember(record, key::id, at, isUuidValue, "a UUID");
            checkMember(record, key::end_at, at, isDateTimeValue, "a date-time");
            break;
        case MutationOp::split_entry:
            checkMember(record, key::workspace_id, at, isUuidValue, "a UUID");
            checkMember(record, key::id, at, isUuidValue, "a UUID");
            checkMember(record, key::at, at, isDateTimeValue, "a date-time");
            checkMember(record, key::new_id, at, isUuidV7Value, "a version-7 UUID");
            break;
    }
}

// --- row helpers -------------------------------------------------------------------------

bool isDeleted(const Row& row) {
    return !row[key::deleted_at].isNull();
}
bool isRunning(const Row& row) {
    return row[key::end_at].isNull();
}

std::optional<std::string_view> optionalString(JsonView v) {
    if (!v.isString()) return std::nullopt;
    return v.asString();
}

// a < b as instants; false when either does not parse.
bool earlier(std::string_view a, std::string_view b) {
    auto ta = contracts::parseDateTime(a);
    auto tb = contracts::parseDateTime(b);
    return ta && tb && *ta < *tb;
}

Json stringJson(std::string_view text) {
    return Json::string(text);
}

// The row's `_hlc` map with `columns` set to `hlc`.
// The stamps after a rule changed `columns` on behalf of a record stamped `hlc`. A rule may
// change a column whose stamp is newer than the record (a stop that shortens an automatic
// stop): the column then takes the successor of its stamp, so every replica holding the old
// value takes the new one, and a stamp never moves backwards. Client and backend compute the
// same stamps from the same row and record.
Json advanceHlc(JsonView hlcMap, std::initializer_list<Key> columns, std::string_view hlc) {
    JsonObjectBuilder map(hlcMap.isObject() ? hlcMap : JsonView());
    for (Key column : columns) {
        const auto current = contracts::fieldHlc(hlcMap, column);
        if (!current || hlc > *current) {
            map.set(column, hlc);
            continue;
        }
        const contracts::Hlc last = contracts::parseHlc(*current);
        try {
            map.set(column, contracts::bumpHlc(last.ms, last.counter, hlc.substr(19)));
        } catch (const std::range_error&) {
            map.set(column, *current);  // the end of the clock's range has no successor
        }
    }
    return map.build();
}

Json starHlc(std::string_view hlc) {
    return JsonObjectBuilder().set(key::star, hlc).build();
}

// --- operations --------------------------------------------------------------------------

void applyUpsert(RowAccessor& rows, JsonView record, const ApplyContext& context) {
    const Table table = *contracts::entityFromName(record[key::entity].asString());
    const std::string_view id = record[key::id].asString();
    const std::string_view hlc = record[key::hlc].asString();
    JsonView patch = record[key::patch];

    // Entries keep whole-second times however the writer gave them.
    Json flooredPatch;
    if (table == Table::time_entries) {
        JsonObjectBuilder floored(patch);
        for (Key column : {key::start_at, key::end_at}) {
            if (JsonView v = patch[column]; v.isString()) {
                floored.set(column, floorToSecond(v.asString()));
            }
        }
        flooredPatch = floored.build();
        patch = flooredPatch.view();
    }

    const contracts::TableSchema& schema = contracts::tableSchema(table);
    const Row existing = rows.get(table, id);
    if (!existing) {
        if (missingForInsert(record)) return;
        JsonObjectBuilder row(patch);
        row.set(key::id, id).set(key::_hlc, starHlc(hlc));
        if (schema.hasColumn(key::workspace_id) && record[key::workspace_id].isString()) {
            row.set(key::workspace_id, record[key::workspace_id]);
        }
        if (schema.hasColumn(key::created_by)) row.set(key::created_by, context.userId);
        if (schema.hasColumn(key::deleted_at)) row.set(key::deleted_at, Json());
        if (table == Table::time_entries) {
            auto fallback = [&](Key column, Json value) {
                if (patch[column].isNull()) row.set(column, std::move(value));
            };
            fallback(key::user_id, stringJson(context.userId));
            fallback(key::source, stringJson(context.source));
            fallback(key::end_at, Json());
        }
        rows.put(table, Row(row.build()));
        return;
    }
    if (isDeleted(existing)) return;

    JsonView oldMap = existing[key::_hlc];
    JsonObjectBuilder map(oldMap.isObject() ? oldMap : JsonView());
    JsonObjectBuilder row(existing.view());
    bool changed = false;
    // Each column is judged against the row's stamps before this write, so the outcome does not
    // depend on the order of the patch's columns (even for a column named "*").
    for (uint32_t i = 0; i < patch.size(); ++i) {
        const Key column = patch.keyAt(i);
        if (!contracts::fieldWins(oldMap, column, hlc)) continue;
        row.set(column, patch.valueAt(i));
        map.set(column, hlc);
        changed = true;
    }
    if (!changed) return;
    row.set(key::_hlc, map.build());
    rows.put(table, Row(row.build()));
}

void applyDelete(RowAccessor& rows, JsonView record, const ApplyContext& context) {
    const Table table = *contracts::entityFromName(record[key::entity].asString());
    const Row existing = rows.get(table, record[key::id].asString());
    if (!existing || isDeleted(existing)) return;
    JsonObjectBuilder row(existing.view());
    row.set(key::deleted_at, contracts::formatUtc(context.atMs));
    row.set(key::_hlc,
            advanceHlc(existing[key::_hlc], {key::deleted_at}, record[key::hlc].asString()));
    rows.put(table, Row(row.build()));
}

void applyStartTimer(RowAccessor& rows, JsonView record, const ApplyContext& context) {
    const std::string_view id = record[key::id].asString();
    if (rows.get(Table::time_entries, id)) return;

    const std::string_view hlc = record[key::hlc].asString();
    const std::string_view workspaceId = record[key::workspace_id].asString();
    const std::string start = floorToSecond(record[key::start_at].asString());
    const Row running = rows.firstRunningEntry(workspaceId, context.userId);

    // A start before the running entry's start fills the gap before it instead of stopping it.
    Json end;
    if (running) {
        if (auto runningStart = optionalString(running[key::start_at]);
            runningStart && earlier(start, *runningStart)) {
            end = Json(running[key::start_at]);
        }
    }

    const auto projectId = optionalString(record[key::project_id]);
    const auto taskId = optionalString(record[key::task_id]);
    JsonView billableField = record[key::billable];
    const bool billable = billableField.isBool()
                              ? billableField.asBool()
                              : defaultBillable(rows, workspaceId, projectId, taskId);

    JsonObjectBuilder customFields(projectFieldDefaults(rows, projectId));
    JsonView given = record[key::custom_fields];
    for (uint32_t i = 0; i < given.size(); ++i) customFields.setMember(given, i);

    if (running && end.isNull()) {
        JsonObjectBuilder stopped(running.view());
        stopped.set(key::end_at, start).set(key::end_src, "auto");
        stopped.set(key::_hlc, advanceHlc(running[key::_hlc], {key::end_at, key::end_src}, hlc));
        rows.put(Table::time_entries, Row(stopped.build()));
    }

    JsonView type = record[key::type];
    JsonObjectBuilder entry;
    entry.set(key::id, id)
        .set(key::workspace_id, workspaceId)
        .set(key::user_id, context.userId)
        .set(key::project_id, record[key::project_id])
        .set(key::task_id, record[key::task_id])
        .set(key::description, record[key::description])
        .set(key::start_at, start)
        .set(key::end_at, end)
        .set(key::billable, Json(billable))
        .set(key::tag_ids, record[key::tag_ids])
        .set(key::type, type.isString() ? type.asString() : std::string_view("regular"))
        .set(key::custom_fields, customFields.build())
        .set(key::tz, record[key::tz])
        .set(key::source, context.source)
        .set(key::end_src, end.isNull() ? Json() : stringJson("auto"))
        .set(key::created_by, context.userId)
        .set(key::deleted_at, Json())
        .set(key::_hlc, starHlc(hlc));
    rows.put(Table::time_entries, Row(entry.build()));
}

void applyStopTimer(RowAccessor& rows, JsonView record) {
    const Row entry = rows.get(Table::time_entries, record[key::id].asString());
    if (!entry || isDeleted(entry)) return;

    const std::string_view hlc = record[key::hlc].asString();
    std::string stop = floorToSecond(record[key::end_at].asString());
    const std::string_view entryStart = entry[key::start_at].asString();
    if (earlier(stop, entryStart)) stop = std::string(entryStart);

    const std::string_view currentSrc = entry[key::end_src].asString();
    bool stops;
    if (isRunning(entry)) {
        stops = true;
    } else if (currentSrc == "stop" || currentSrc == "auto") {
        // A stop never lengthens an entry that a stop already ended.
        stops = earlier(stop, entry[key::end_at].asString());
    } else {
        const auto endStamp = contracts::fieldHlc(entry[key::_hlc], key::end_at);
        stops = hlc > endStamp.value_or(std::string_view());
    }
    // A stop that changes nothing leaves the stamps alone too: replicas must agree on both.
    if (!stops || (entry[key::end_at].asString() == stop && currentSrc == "stop")) return;

    JsonObjectBuilder row(entry.view());
    row.set(key::end_at, stop).set(key::end_src, "stop");
    row.set(key::_hlc, advanceHlc(entry[key::_hlc], {key::end_at, key::end_src}, hlc));
    rows.put(Table::time_entries, Row(row.build()));
}

void applySplitEntry(RowAccessor& rows, JsonView record, const ApplyContext& context) {
    const std::string_view newId = record[key::new_id].asString();
    if (rows.get(Table::time_entries, newId)) return;
    const Row entry = rows.get(Table::time_entries, record[key::id].asString());
    if (!entry || isDeleted(entry)) return;

    const std::string at = floorToSecond(record[key::at].asString());
    if (!earlier(entry[key::start_at].asString(), at)) return;
    if (!isRunning(entry) && !earlier(at, entry[key::end_at].asString())) return;

    const std::string_view hlc = record[key::hlc].asString();
    JsonObjectBuilder first(entry.view());
    first.set(key::end_at, at).set(key::end_src, "edit");
    first.set(key::_hlc, advanceHlc(entry[key::_hlc], {key::end_at, key::end_src}, hlc));
    rows.put(Table::time_entries, Row(first.build()));

    JsonObjectBuilder second(entry.view());
    second.set(key::id, newId)
        .set(key::start_at, at)
        .set(key::created_by, context.userId)
        .set(key::_hlc, starHlc(hlc));
    rows.put(Table::time_entries, Row(second.build()));
}

// Common fields of every built record.
JsonObjectBuilder recordBase(const MutationStamp& stamp, MutationOp op,
                             std::optional<std::string_view> workspaceId) {
    JsonObjectBuilder record;
    record.set(key::op, mutationOpName(op))
        .set(key::mutation_id, stamp.mutationId)
        .set(key::workspace_id, workspaceId ? stringJson(*workspaceId) : Json())
        .set(key::hlc, stamp.hlc);
    return record;
}

BuiltMutation validated(const JsonObjectBuilder& builder) {
    Json record = builder.build();
    if (auto error = validateMutation(record)) return *error;
    return record;
}

Json optionalStringJson(const std::optional<std::string>& value) {
    return value ? stringJson(*value) : Json();
}

}  // namespace

std::string_view mutationOpName(MutationOp op) {
    return kOpNames[static_cast<size_t>(op)];
}

std::optional<RecordError> validateMutation(JsonView record) {
    return contracts::checkRecord([&] { checkMutation(record, RecordPath()); });
}

MutationOp mutationOp(JsonView record) {
    return *opFromName(record[key::op].asString());
}

Table mutationTable(JsonView record) {
    const MutationOp op = mutationOp(record);
    if (op == MutationOp::upsert || op == MutationOp::remove) {
        return *contracts::entityFromName(record[key::entity].asString());
    }
    return Table::time_entries;
}

bool isServerOwnedColumn(Key column) {
    return column == key::created_at || column == key::updated_at || column == key::created_by ||
           column == key::_txid || column == key::duration_s;
}

std::optional<RecordError> missingForInsert(JsonView record) {
    const Table table = *contracts::entityFromName(record[key::entity].asString());
    JsonView patch = record[key::patch];
    for (Key column : contracts::tableSchema(table).requiredToCreate) {
        // The insert takes the workspace from the record, and an entry's user from the writer.
        if (column == key::workspace_id && record[key::workspace_id].isString()) continue;
        if (patch[column].isNull()) {
            return RecordError{"patch." + std::string(column.name()),
                               "is required to create a row"};
        }
    }
    return std::nullopt;
}

Row RowAccessor::firstRunningEntry(std::string_view workspaceId, std::string_view userId) const {
    Row found;
    forEach(Table::time_entries, [&](const Row& row) {
        if (isRunningEntryOf(row, workspaceId, userId) && (!found || runsFirst(row, found))) {
            found = row;
        }
        return true;
    });
    return found;
}

bool runsFirst(const Row& a, const Row& b) {
    // An unreadable start sorts last.
    const auto startOf = [](const Row& row) {
        return contracts::parseDateTime(row[key::start_at].asString())
            .value_or(std::numeric_limits<int64_t>::max());
    };
    const int64_t sa = startOf(a);
    const int64_t sb = startOf(b);
    if (sa != sb) return sa < sb;
    return rowIdText(a[key::id]) < rowIdText(b[key::id]);
}

bool isRunningEntryOf(const Row& row, std::string_view workspaceId, std::string_view userId) {
    return row[key::workspace_id].isString() && row[key::workspace_id].asString() == workspaceId &&
           row[key::user_id].isString() && row[key::user_id].asString() == userId &&
           isRunning(row) && !isDeleted(row);
}

void applyMutation(RowAccessor& rows, JsonView record, const ApplyContext& context) {
    switch (mutationOp(record)) {
        case MutationOp::upsert:
            applyUpsert(rows, record, context);
            break;
        case MutationOp::remove:
            applyDelete(rows, record, context);
            break;
        case MutationOp::start_timer:
            applyStartTimer(rows, record, context);
            break;
        case MutationOp::stop_timer:
            applyStopTimer(rows, record);
            break;
        case MutationOp::split_entry:
            applySplitEntry(rows, record, context);
            break;
    }
}

bool defaultBillable(const RowAccessor& rows, std::string_view workspaceId,
                     std::optional<std::string_view> projectId,
                     std::optional<std::string_view> taskId) {
    if (taskId) {
        if (Row task = rows.get(Table::tasks, *taskId); task && task[key::billable].isBool()) {
            return task[key::billable].asBool();
        }
    }
    if (projectId) {
        if (Row project = rows.get(Table::projects, *projectId);
            project && project[key::billable_default].isBool()) {
            return project[key::billable_default].asBool();
        }
    }
    Row workspace = rows.get(Table::workspaces, workspaceId);
    return workspace &&
           workspace[key::settings][key::billing_defaults][key::billable].asBool(false);
}

Json projectFieldDefaults(const RowAccessor& rows, std::optional<std::string_view> projectId) {
    JsonObjectBuilder defaults;
    if (projectId) {
        rows.forEach(Table::custom_field_project_defaults, [&](const Row& row) {
            if (row[key::project_id].asString() == *projectId && row[key::project_id].isString() &&
                !isDeleted(row) && !row[key::value].isNull()) {
                defaults.setNamed(rowIdText(row[key::field_id]), Json(row[key::value]));
            }
            return true;
        });
    }
    return defaults.build();
}

std::string rowIdText(JsonView id) {
    if (id.isString()) return std::string(id.asString());
    if (id.isInt()) return std::to_string(id.asInt());
    if (id.isNumber()) {
        char buffer[32];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, id.asDouble()).ptr;
        return std::string(buffer, end);
    }
    return contracts::toJsonText(id);
}

std::string floorToSecond(std::string_view text) {
    auto ms = contracts::parseDateTime(text);
    if (!ms) return std::string(text);
    int64_t floored = *ms - ((*ms % 1000) + 1000) % 1000;
    return contracts::formatUtc(floored);
}

// --- outbox records ----------------------------------------------------------------------

Json OutboxRecord::toJson() const {
    JsonObjectBuilder b;
    b.set(key::seq, Json(seq))
        .set(key::mutation, mutation)
        .set(key::createdAt, Json(createdAt))
        .set(key::attempts, Json(int64_t{attempts}))
        .set(key::lastError, optionalStringJson(lastError))
        .set(key::acked, Json(acked));
    return b.build();
}

std::variant<OutboxRecord, RecordError> OutboxRecord::fromJson(JsonView value) {
    return contracts::readRecord<OutboxRecord>([&] {
        const RecordPath root;
        if (!value.isObject()) refuse(root, "an outbox record must be an object");
        checkMember(
            value, key::seq, root, [](JsonView v) { return v.isInt() && v.asInt() > 0; },
            "a positive integer");
        checkMember(
            value, key::createdAt, root, [](JsonView v) { return v.isInt(); }, "an integer");
        checkMember(
            value, key::attempts, root, [](JsonView v) { return v.isInt() && v.asInt() >= 0; },
            "a whole number");
        checkMember(
            value, key::lastError, root,
            [](JsonView v) { return v.isString() || (!v.isAbsent() && v.isNull()); },
            "text or null");
        checkMember(
            value, key::acked, root, [](JsonView v) { return v.isBool(); }, "a boolean");
        checkMutation(value[key::mutation], root.member(key::mutation));
        OutboxRecord record;
        record.seq = value[key::seq].asInt();
        record.mutation = Json(value[key::mutation]);
        record.createdAt = value[key::createdAt].asInt();
        record.attempts =
            static_cast<int>(std::min<int64_t>(value[key::attempts].asInt(), INT32_MAX));
        if (auto error = optionalString(value[key::lastError])) {
            record.lastError = contracts::truncateUtf16(*error, kMaxLastErrorLength);
        }
        record.acked = value[key::acked].asBool();
        return record;
    });
}

// --- builders ----------------------------------------------------------------------------

BuiltMutation buildUpsert(const MutationStamp& stamp, Table entity, std::string_view id,
                          JsonView patch, std::optional<std::string_view> workspaceId) {
    JsonObjectBuilder record = recordBase(stamp, MutationOp::upsert, workspaceId);
    record.set(key::entity, contracts::tableName(entity)).set(key::id, id).set(key::patch, patch);
    return validated(record);
}

BuiltMutation buildDelete(const MutationStamp& stamp, Table entity, std::string_view id,
                          std::optional<std::string_view> workspaceId) {
    JsonObjectBuilder record = recordBase(stamp, MutationOp::remove, workspaceId);
    record.set(key::entity, contracts::tableName(entity)).set(key::id, id);
    return validated(record);
}

BuiltMutation buildStartTimer(const MutationStamp& stamp, const StartTimerFields& fields,
                              const std::function<std::string()>& newId) {
    JsonObjectBuilder record = recordBase(stamp, MutationOp::start_timer, fields.workspaceId);
    record.set(key::id, fields.id ? *fields.id : newId())
        .set(key::start_at,
             floorToSecond(fields.startAt ? *fields.startAt : contracts::formatUtc(stamp.nowMs)))
        .set(key::project_id, optionalStringJson(fields.projectId))
        .set(key::task_id, optionalStringJson(fields.taskId))
        .set(key::description, fields.description.value_or(std::string()))
        .set(key::tag_ids, fields.tagIds ? *fields.tagIds : JsonArrayBuilder().build())
        .set(key::billable, fields.billable ? Json(*fields.billable) : Json())
        .set(key::custom_fields,
             fields.customFields ? *fields.customFields : JsonObjectBuilder().build())
        .set(key::tz, fields.tz)
        .set(key::type, fields.type.value_or("regular"));
    return validated(record);
}

BuiltMutation buildStopTimer(const MutationStamp& stamp, const StopTimerFields& fields) {
    JsonObjectBuilder record = recordBase(stamp, MutationOp::stop_timer, fields.workspaceId);
    record.set(key::id, fields.id)
        .set(key::end_at,
             floorToSecond(fields.endAt ? *fields.endAt : contracts::formatUtc(stamp.nowMs)));
    return validated(record);
}

BuiltMutation buildSplitEntry(const MutationStamp& stamp, const SplitEntryFields& fields,
                              const std::function<std::string()>& newId) {
    JsonObjectBuilder record = recordBase(stamp, MutationOp::split_entry, fields.workspaceId);
    record.set(key::id, fields.id)
        .set(key::at, floorToSecond(fields.at))
        .set(key::new_id, fields.newId ? *fields.newId : newId());
    return validated(record);
}

}  // namespace orvanta::sync
