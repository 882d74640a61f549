/*
 * Answers three client calls against the database: a push of mutations, a pull of changed rows
 * page by page, and the registration of a device. A push runs as one batch, in which every
 * mutation goes through admit, authorise, checkColumnRights, checkClock and checkEntryRules; the
 * first of them to produce an answer ends that mutation, and otherwise apply stores it. The entry
 * rules are judged on a dry run that uses the same applyMutation as the real write, with TrialRows
 * in place of ServerRows. A pull gathers its page and the figures sent with it inside one database
 * read.
 */
#include "sync_service.h"

#include <charconv>
#include <limits>

#include "contracts/backend_calls.h"
#include "contracts/datetime.h"
#include "contracts/entry_rules.h"
#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "contracts/sync_limits.h"
#include "contracts/sync_protocol.h"
#include "contracts/value_types.h"
#include "sync/mutation.h"

namespace orvanta::devserver {

namespace calls = contracts::backend;
namespace key = contracts::key;
using contracts::ErrorCode;
using contracts::JsonArrayBuilder;
using contracts::JsonObjectBuilder;
using contracts::Key;
using sync::MutationOp;

namespace {

bool listed(const std::vector<Key>& keys, Key column) {
    return std::find(keys.begin(), keys.end(), column) != keys.end();
}

// from_chars leaves the value alone when the text does not start with a number, so such text gives
// 0; "12x" gives 12, as what follows the digits is not looked at.
int64_t txidValue(std::string_view text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Beyond 64 bits: later than any txid this server will reach.
    if (error == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
    return value;
}

// Writes through to the database inside the caller's transaction, setting the columns the
// backend owns on every row it stores.
class ServerRows final : public sync::RowAccessor {
public:
    // The database and the caller are held by reference, so this object must not outlive the write
    // it is made for. The txid and the time are fixed here, so that each row one mutation writes
    // carries the same stamp.
    ServerRows(ServerDatabase& db, const Caller& caller, int64_t txid, std::string now)
        : db_(db), caller_(caller), txid_(txid), now_(std::move(now)) {}

    Row get(Table table, std::string_view id) const override { return db_.row(table, id); }

    // The stored row is looked up for each row put, since a mutation can write another row than
    // the one it names, as when a start stops the running timer. Columns set here replace whatever
    // the mutation left in them.
    void put(Table table, Row row) override {
        const auto& schema = contracts::tableSchema(table);
        const Row before = db_.row(table, sync::rowIdText(row[key::id]));
        JsonObjectBuilder stamped(row.view());
        // A value already stored wins over both the fresh one and the one in the incoming row. A
        // row created at 09:00 and changed at 10:00 thus keeps 09:00 in created_at and gets 10:00
        // in updated_at.
        auto keep = [&](Key column, Json fresh) {
            if (!schema.hasColumn(column)) return;
            stamped.set(column,
                        before && before.has(column) ? Json(before[column]) : std::move(fresh));
        };
        keep(key::created_at, Json::string(now_));
        keep(key::created_by, Json::string(caller_.userId));
        if (schema.hasColumn(key::updated_at)) stamped.set(key::updated_at, now_);
        // Kept as decimal text, the form in which a pull also sends its round_xmin and takes its
        // cursor.
        if (schema.hasColumn(key::_txid)) stamped.set(key::_txid, std::to_string(txid_));
        // Worked out anew on every write, so the length follows start and end even if the incoming
        // row claims another one.
        if (table == Table::time_entries) stamped.set(key::duration_s, durationOf(row));
        db_.putRow(table, Row(stamped.build()), txid_);
    }

    void forEach(Table table, const std::function<bool(const Row&)>& visit) const override {
        db_.forEachRow(table, visit);
    }

    Row firstRunningEntry(std::string_view workspaceId, std::string_view userId) const override {
        return db_.firstRunningEntry(workspaceId, userId);
    }

private:
    // Whole seconds, rounded down: an entry of 1999 ms gives 1, and one that ends as it starts
    // gives 0. The result is null when either time cannot be read, as for an entry with no end
    // yet, or when the end lies before the start.
    static Json durationOf(const Row& entry) {
        const auto start = contracts::parseDateTime(entry[key::start_at].asString());
        const auto end = contracts::parseDateTime(entry[key::end_at].asString());
        if (!start || !end || *end < *start) return Json();
        return Json((*end - *start) / 1000);
    }

    ServerDatabase& db_;
    const Caller& caller_;
    int64_t txid_;
    std::string now_;
};

Json result(std::string_view mutationId, std::string_view status) {
    return JsonObjectBuilder().set(key::mutation_id, mutationId).set(key::status, status).build();
}

// Callers pass the row as stored; the columns the caller may not read are taken out here. An empty
// Row becomes a null under the same key, so the key is there either way.
Json withRow(const Json& result, Table table, const Row& row) {
    return JsonObjectBuilder(result)
        .set(key::row, row ? readableRow(table, row).json() : Json())
        .build();
}

Json rejected(std::string_view mutationId, ErrorCode code, std::string_view message) {
    return JsonObjectBuilder(result(mutationId, "rejected"))
        .set(key::code, contracts::errorCodeName(code))
        .set(key::message, message)
        .build();
}

// The workspace a write lands in: the stored row's, or the one a new row names.
std::optional<std::string> writtenWorkspace(Table table, const Row& existing, JsonView mutation) {
    // The stored row decides, whatever workspace the mutation names, so a change cannot pick the
    // workspace it is judged by.
    if (existing) return rowWorkspace(table, existing);
    // A workspace row has no other workspace to belong to: its own id is the answer.
    if (table == Table::workspaces) return std::string(mutation[key::id].asString());
    // The mutation's own workspace_id comes before the one in its patch.
    for (JsonView named : {mutation[key::workspace_id], mutation[key::patch][key::workspace_id]}) {
        if (named.isString()) return std::string(named.asString());
    }
    return std::nullopt;
}

// The rows of other tables a change names: its project, its task and its tags. Each must be of
// the workspace the change lands in, as their defaults flow into new entries.
std::vector<std::pair<Table, JsonView>> references(JsonView mutation) {
    // An upsert carries its references inside the patch, the other operations carry them beside
    // their own fields.
    JsonView source =
        sync::mutationOp(mutation) == MutationOp::upsert ? mutation[key::patch] : mutation;
    // An absent or null reference is listed too, so callers test isString before they use an id.
    // The views look into the mutation, which has to outlive the list.
    std::vector<std::pair<Table, JsonView>> named{{Table::projects, source[key::project_id]},
                                                  {Table::tasks, source[key::task_id]}};
    JsonView tags = source[key::tag_ids];
    for (uint32_t i = 0; i < tags.size(); ++i) named.emplace_back(Table::tags, tags.at(i));
    return named;
}

}  // namespace

// Takes out columns, not rows: for the answers to a push, visibleRow has already settled whether
// the caller may see the row at all.
Row readableRow(Table table, const Row& row) {
    JsonView all = row.view();
    // Most tables hide nothing: the stored row goes out as it is, uncopied.
    if (contracts::rowReadableWhole(table, all)) return row;
    const auto& select = contracts::tableSchema(table).authenticated.select;
    JsonObjectBuilder visible;
    for (uint32_t i = 0; i < all.size(); ++i) {
        if (listed(select, all.keyAt(i))) visible.set(all.keyAt(i), all.valueAt(i));
    }
    return Row(visible.build());
}

SyncService::SyncService(ServerDatabase& db, WallClock wall) : db_(db), wall_(std::move(wall)) {}

std::string SyncService::now() const {
    return contracts::formatUtc(wall_());
}

RpcResult SyncService::push(const Caller& caller, JsonView arguments) {
    // Compared before the request is validated, so that a client of another protocol hears 426 and
    // not a complaint about the shape of its request. A value that is not a whole number passes by
    // here and is left to validatePushRequest.
    if (JsonView protocol = arguments[key::p_protocol];
        protocol.isInt() && protocol.asInt() != contracts::kProtocolVersion) {
        return RpcError{426, std::string(calls::kCodeProtocolOutdated),
                        "protocol " + std::to_string(protocol.asInt()) + " is not supported"};
    }
    // The call's arguments bear a p_ prefix; the validator reads the same values under the plain
    // names.
    const Json request = JsonObjectBuilder()
                             .set(key::device_id, arguments[key::p_device_id])
                             .set(key::protocol, arguments[key::p_protocol])
                             .set(key::mutations, arguments[key::p_mutations])
                             .build();
    auto validated = contracts::validatePushRequest(request);
    if (auto* error = std::get_if<contracts::RecordError>(&validated)) {
        return RpcError{400, "validation_failed", error->text()};
    }
    const auto& pushRequest = std::get<contracts::PushRequest>(validated);
    // One commit, so one sync to disk, per push; each mutation stands or falls alone in it.
    JsonArrayBuilder results;
    db_.batch([&] {
        // Held before anything is read, against pushes of other server processes: the rows
        // written, and the user's own running timer (a start stops the one that runs).
        std::vector<std::pair<Table, std::string>> touched{{Table::profiles, caller.userId}};
        std::vector<std::string> mutationIds;
        // Read, not held: the sending device, the workspaces written in and the rows named.
        std::vector<std::pair<Table, std::string>> readOnly{{Table::devices, pushRequest.deviceId}};
        for (const Json& mutation : pushRequest.mutations) {
            // validateMutation returns the error, so this branch is for valid mutations. Invalid
            // ones may lack the very fields read below; they are passed over here and get their
            // rejection from admit.
            if (!sync::validateMutation(mutation)) {
                touched.emplace_back(sync::mutationTable(mutation),
                                     std::string(mutation[key::id].asString()));
                mutationIds.emplace_back(mutation[key::mutation_id].asString());
                if (JsonView ws = mutation[key::workspace_id]; ws.isString()) {
                    readOnly.emplace_back(Table::workspaces, std::string(ws.asString()));
                }
                for (const auto& [table, id] : references(mutation)) {
                    if (id.isString()) readOnly.emplace_back(table, std::string(id.asString()));
                }
            }
        }
        // The order counts: the rows only read are added to the list after the lock is taken, so
        // they are fetched ahead with the others but never held. lockRows takes its list by value,
        // which leaves this one whole for readAhead.
        db_.lockRows(touched);
        touched.insert(touched.end(), readOnly.begin(), readOnly.end());
        db_.readAhead(touched, mutationIds, caller.userId);
        // New entries take the platform of the device that made them.
        const Row device = db_.row(Table::devices, pushRequest.deviceId);
        // The source falls back to "api" when the device is not registered, belongs to another
        // user or has no platform, so a sender cannot borrow the platform of someone else's
        // device.
        const std::string source(device && device[key::user_id].asString() == caller.userId
                                     ? device[key::platform].asString("api")
                                     : "api");
        // Answers are appended in the order of the mutations, one for each, and a rejected
        // mutation does not keep the later ones from being tried.
        for (const Json& mutation : pushRequest.mutations)
            results.append(pushOne(caller, mutation, source));
    });
    return JsonObjectBuilder()
        .set(key::results, results.build())
        .set(key::server_time, now())
        .build();
}

// Each step hands back an answer to stop with, or nothing to go on. Later steps lean on earlier
// ones: checkClock parses a stamp that admit has found valid, and checkEntryRules runs the
// mutation only after the rights to it are settled. Nothing is stored before apply, so a mutation
// stopped on the way leaves no trace and its id stays free.
Json SyncService::pushOne(const Caller& caller, JsonView mutation, const std::string& source) {
    auto admitted = admit(caller, mutation);
    if (auto* answer = std::get_if<Json>(&admitted)) return std::move(*answer);
    const Pushed& pushed = std::get<Pushed>(admitted);
    if (auto rejection = authorise(pushed)) return std::move(*rejection);
    if (auto rejection = checkColumnRights(pushed)) return std::move(*rejection);
    if (auto rejection = checkClock(pushed)) return std::move(*rejection);
    if (auto rejection = checkEntryRules(pushed, source)) return std::move(*rejection);
    return apply(pushed, source);
}

std::variant<SyncService::Pushed, Json> SyncService::admit(const Caller& caller,
                                                           JsonView mutation) {
    const std::string mutationId(mutation[key::mutation_id].asString());
    if (auto error = sync::validateMutation(mutation)) {
        // No row goes with this answer: the table and the id are read from the mutation only once
        // it is known to be valid.
        return rejected(mutationId, ErrorCode::validation_failed, error->text());
    }
    const Table table = sync::mutationTable(mutation);
    const std::string rowId(mutation[key::id].asString());
    // Makes a resend harmless: a client that never got its answer can push the same mutation
    // again, and it is not applied twice.
    if (const auto applied = db_.appliedMutation(mutationId)) {
        // The user and the whole content must match, not just the id. A resend with one value
        // altered counts as another change and is rejected, with a null row. A true duplicate gets
        // the row as it stands now, which may have changed since the first push.
        if (applied->userId == caller.userId && applied->record.view() == mutation) {
            return withRow(result(mutationId, "duplicate"), table,
                           visibleRow(caller, table, rowId));
        }
        return withRow(rejected(mutationId, ErrorCode::idempotency_key_reused,
                                "this mutation id was already used for another change"),
                       table, Row());
    }
    // The stored row is read once here and the checks judge by it; an empty Row means that the
    // mutation would create the row.
    return Pushed{caller,
                  mutation,
                  mutationId,
                  table,
                  sync::mutationOp(mutation),
                  rowId,
                  mutation[key::patch],
                  db_.row(table, rowId)};
}

// Settles whether the caller may touch this row at all; which columns may be set is left to
// checkColumnRights. Membership is judged against the workspace the row lands in, and only then
// are roles and the rows it names looked at.
std::optional<Json> SyncService::authorise(const Pushed& pushed) {
    const Caller& caller = pushed.caller;
    const Table table = pushed.table;
    const auto& schema = contracts::tableSchema(table);
    if (schema.writePath != contracts::WritePath::mutation) {
        return deny(pushed, "this table is not written by mutations");
    }
    // The row is stored under its id: a patch may not move it onto another row.
    if (JsonView patchId = pushed.patch[key::id];
        !patchId.isAbsent() && sync::rowIdText(patchId) != pushed.rowId) {
        return deny(pushed, "the id of a row cannot be changed");
    }

    if (table == Table::profiles) {
        if (pushed.rowId != caller.userId)
            return deny(pushed, "only your own profile can be changed");
        // Clients open the default workspace at start: it must be one the user works in.
        if (JsonView ws = pushed.patch[key::default_workspace_id];
            ws.isString() && !db_.isActiveMember(ws.asString(), caller.userId)) {
            return refuse(pushed, ErrorCode::validation_failed,
                          "default_workspace_id: not a workspace you are an active member of");
        }
    }
    if (table == Table::notifications) {
        // The row must exist already, so a mutation can change a notification but not create one.
        if (!pushed.existing || pushed.existing[key::user_id].asString() != caller.userId) {
            return deny(pushed, "only your own notifications can be changed");
        }
    } else if (schema.hasColumn(key::workspace_id) || table == Table::workspaces) {
        JsonView claimed = pushed.record[key::workspace_id];
        const auto workspace = writtenWorkspace(table, pushed.existing, pushed.record);
        // A claim that differs from the row's workspace fails even for a member of both: if the
        // row is stored in W1 and the mutation says W2, it is denied. Without a claim the row's
        // own workspace is enough.
        if (!workspace || (claimed.isString() && claimed.asString() != *workspace) ||
            !db_.isActiveMember(*workspace, caller.userId)) {
            return deny(pushed, "you are not an active member of this workspace");
        }
        // Roles and membership states are for the workspace's owners and admins to change.
        if (table == Table::memberships &&
            !db_.hasRole(*workspace, caller.userId, {"owner", "admin"})) {
            return deny(pushed, "only owners and admins change memberships");
        }
        // Members read the workspace row; only its owners and admins change it.
        if (table == Table::workspaces &&
            !db_.hasRole(*workspace, caller.userId, {"owner", "admin"})) {
            return refuse(pushed, ErrorCode::forbidden,
                          "only owners and admins change the workspace");
        }
        // Comes after the membership check, so only members learn that a reference does not fit
        // their workspace.
        if (auto error = foreignReference(*workspace, pushed.record))
            return refuse(pushed, ErrorCode::validation_failed, *error);
    }
    if (table == Table::time_entries) {
        // For a new entry the patch names the owner; if it names none, there is nothing to object
        // to here.
        JsonView owner =
            pushed.existing ? pushed.existing[key::user_id] : pushed.patch[key::user_id];
        if (owner.isString() && owner.asString() != caller.userId) {
            return deny(pushed, "time entries of other users cannot be changed");
        }
        // The check above looks at the owner as stored, this one at the owner the patch would set.
        // When u1 changes an own entry with a patch that says u2, the first check passes and this
        // one refuses.
        if (JsonView given = pushed.patch[key::user_id];
            given.isString() && given.asString() != caller.userId) {
            return refuse(pushed, ErrorCode::forbidden,
                          "time entries cannot be given to other users");
        }
    }
    return std::nullopt;
}

std::optional<Json> SyncService::checkColumnRights(const Pushed& pushed) {
    const auto& schema = contracts::tableSchema(pushed.table);
    const Row& existing = pushed.existing;
    if (pushed.op == MutationOp::upsert) {
        // The same patch can be judged by two lists: a column may be open when a row is created
        // and closed once it is stored.
        const auto& rights = existing ? schema.authenticated.update : schema.authenticated.insert;
        // An empty list closes the operation as a whole, and saying so beats naming the first
        // column of the patch.
        if (rights.empty())
            return refuse(pushed, ErrorCode::forbidden,
                          existing ? "rows of this table cannot be changed"
                                   : "rows of this table cannot be created");
        JsonView patch = pushed.patch;
        for (uint32_t i = 0; i < patch.size(); ++i) {
            const Key column = patch.keyAt(i);
            // The id is let through without a right to it, because authorise has made sure that it
            // equals the id of the row.
            if (column != key::id && !listed(rights, column)) {
                return refuse(pushed, ErrorCode::forbidden,
                              std::string(patch.nameAt(i)) + " cannot be set");
            }
        }
        if (auto error = contracts::checkColumns(pushed.table, patch)) {
            return refuse(pushed, ErrorCode::validation_failed, *error);
        }
        // Only a new row has to be complete; a patch to a stored one may hold a single column.
        if (!existing) {
            if (auto missing = sync::missingForInsert(pushed.record)) {
                return refuse(pushed, ErrorCode::validation_failed, missing->text());
            }
        }
    } else if (pushed.op == MutationOp::remove &&
               !listed(schema.authenticated.update, key::deleted_at)) {
        // A removal counts as setting deleted_at, so the right to update that column decides
        // whether rows can be deleted.
        return refuse(pushed, ErrorCode::forbidden, "rows of this table cannot be deleted");
    } else if ((pushed.op == MutationOp::stop_timer || pushed.op == MutationOp::split_entry) &&
               !existing) {
        // Stopping and splitting work on an entry that is there; with no stored row they have
        // nothing to change.
        return refuse(pushed, ErrorCode::not_found, "no such time entry");
    }
    return std::nullopt;
}

std::optional<Json> SyncService::checkClock(const Pushed& pushed) {
    // A stamp far ahead of this clock would make the sender's writes win over everyone's for
    // good (the stamp is valid: validateMutation checked it).
    if (contracts::parseHlc(pushed.record[key::hlc].asString()).ms <=
        wall_() + contracts::kMaxClockAheadMs) {
        // A stamp exactly at the limit still passes, and there is no bound on how far behind a
        // stamp may be, so changes made offline long ago are let through.
        return std::nullopt;
    }
    return refuse(pushed, ErrorCode::validation_failed,
                  "hlc: the sending device's clock runs more than " +
                      std::to_string(contracts::kMaxClockAheadMs / 3600000) +
                      " h ahead of the backend's");
}

namespace {

// Reads through to the database and keeps what a mutation would write, so that it can be judged
// before it is stored.
class TrialRows final : public sync::RowAccessor {
public:
    explicit TrialRows(ServerDatabase& db) : db_(db) {}
    // Reads the stored row, not one put earlier in the same trial: what is written here shows up
    // only in the list below.
    Row get(Table table, std::string_view id) const override { return db_.row(table, id); }
    void put(Table table, Row row) override {
        // Only entries are judged, so rows of other tables are dropped.
        if (table == Table::time_entries) written.push_back(std::move(row));
    }
    void forEach(Table table, const std::function<bool(const Row&)>& visit) const override {
        db_.forEachRow(table, visit);
    }
    Row firstRunningEntry(std::string_view workspaceId, std::string_view userId) const override {
        return db_.firstRunningEntry(workspaceId, userId);
    }
    // The rows in the order they were put. There can be more than the one the mutation names, or
    // none, and each is judged.
    std::vector<Row> written;

private:
    ServerDatabase& db_;
};

}  // namespace

std::optional<Json> SyncService::checkEntryRules(const Pushed& pushed, const std::string& source) {
    // Timers start and stop as they always could; what a person edits, adds or deletes is held
    // to the workspace's settings, as the tracker holds it before it writes.
    if (pushed.table != Table::time_entries ||
        (pushed.op != MutationOp::upsert && pushed.op != MutationOp::remove)) {
        return std::nullopt;
    }
    const auto workspace = writtenWorkspace(pushed.table, pushed.existing, pushed.record);
    if (!workspace) return std::nullopt;
    const Row workspaceRow = db_.row(Table::workspaces, *workspace);
    // The manager flag is also set for owners and admins, who hold the same standing under the
    // entry rules.
    const contracts::EntryWriteContext context{
        .settings = workspaceRow[key::settings],
        .timeZone = workspaceRow[key::timezone].asString(),
        .manager = db_.hasRole(*workspace, pushed.caller.userId, {"owner", "admin", "manager"}),
        .nowMs = wall_()};
    auto refused = [&](const contracts::EntryRefusal& refusal) {
        return refuse(pushed, ErrorCode::validation_failed, contracts::entryRefusalText(refusal));
    };
    // The entry is judged as it stands and, further down, as the change would leave it. With only
    // the second check, an edit could carry a read-only entry out of the range that protects it.
    // An entry already deleted skips this one.
    if (pushed.existing && pushed.existing[key::deleted_at].isNull()) {
        if (auto refusal = contracts::entryReadOnly(pushed.existing.view(), context)) {
            return refused(*refusal);
        }
    }
    // A removal leaves no entry whose new values could be checked.
    if (pushed.op == MutationOp::remove) return std::nullopt;
    // The rules need the whole entry after the change, not just the patched columns, so the
    // mutation is run for real against rows that keep the result instead of storing it.
    TrialRows trial(db_);
    sync::applyMutation(trial, pushed.record,
                        sync::ApplyContext{pushed.caller.userId, source, wall_()});
    for (const Row& after : trial.written) {
        if (auto refusal = contracts::entryReadOnly(after.view(), context))
            return refused(*refusal);
        if (auto refusal = contracts::checkSavedEntry(after.view(), context)) {
            return refused(*refusal);
        }
    }
    return std::nullopt;
}

Json SyncService::apply(const Pushed& pushed, const std::string& source) {
    // Taken once, before the write, so that the times set on all rows of this mutation agree.
    const std::string stamp = now();
    db_.write([&](int64_t txid) {
        ServerRows rows(db_, pushed.caller, txid, stamp);
        sync::applyMutation(rows, pushed.record,
                            sync::ApplyContext{pushed.caller.userId, source, wall_()});
        // Recorded in the same write as the rows. If the two were stored apart, a failure between
        // them could leave a change whose id is unknown, and a resend would apply it again.
        db_.recordMutation(pushed.mutationId, pushed.caller.userId, pushed.record);
        return true;
    });
    // The row is read again after the write, so the answer holds what is now stored, with the
    // backend's own columns, and not what the client sent.
    return withRow(result(pushed.mutationId, "applied"), pushed.table,
                   visibleRow(pushed.caller, pushed.table, pushed.rowId));
}

// For a caller who may know of the row: the answer brings the stored state along, as far as
// visibleRow allows, so the client can see what its rejected change was up against.
Json SyncService::refuse(const Pushed& pushed, ErrorCode code, std::string_view message) {
    return withRow(rejected(pushed.mutationId, code, message), pushed.table,
                   visibleRow(pushed.caller, pushed.table, pushed.rowId));
}

// For a caller with no right to the row: the answer is always forbidden with a null row, so it
// gives away nothing of what is stored.
Json SyncService::deny(const Pushed& pushed, std::string_view message) {
    return withRow(rejected(pushed.mutationId, ErrorCode::forbidden, message), pushed.table, Row());
}

// Returns the message for the first reference that does not fit, looking at the project, then the
// task, then the tags.
std::optional<std::string> SyncService::foreignReference(const std::string& workspace,
                                                         JsonView mutation) {
    for (const auto& [table, id] : references(mutation)) {
        if (!id.isString()) continue;
        const Row row = db_.row(table, id.asString());
        // A row that does not exist and one of another workspace get the same message, so the
        // answer does not tell which it was.
        if (row && row[key::workspace_id].asString() == workspace) continue;
        // Tags are the default, as references yields no tables but these three.
        switch (table) {
            case Table::projects:
                return "project_id: not a project of this workspace";
            case Table::tasks:
                return "task_id: not a task of this workspace";
            default:
                return "tag_ids: not a tag of this workspace";
        }
    }
    return std::nullopt;
}

// Reads the row afresh and returns an empty one unless the caller may see it, which withRow then
// sends as null.
Row SyncService::visibleRow(const Caller& caller, Table table, std::string_view id) {
    const Row row = db_.row(table, id);
    if (!row || !contracts::rowVisible(table, row.view(), caller.userId)) return Row();
    const auto stream = contracts::rowStream(table, row.view());
    // A row with no stream is not shown. An empty stream asks for no membership, and a row in a
    // workspace's stream is shown only to that workspace's active members.
    if (!stream || (!stream->empty() && !db_.isActiveMember(*stream, caller.userId))) return Row();
    return row;
}

RpcResult SyncService::pull(const Caller& caller, JsonView arguments) {
    JsonObjectBuilder request;
    request.set(key::device_id, arguments[key::p_device_id])
        .set(key::workspace_id, arguments[key::p_workspace_id])
        .set(key::cursor, arguments[key::p_cursor])
        .set(key::after, arguments[key::p_after]);
    // Copied only if given, so the validator can tell a limit left out from one sent as null.
    if (arguments.has(key::p_limit)) request.set(key::limit, arguments[key::p_limit]);
    auto validated = contracts::validatePullRequest(request.build());
    if (auto* error = std::get_if<contracts::RecordError>(&validated)) {
        return RpcError{400, "validation_failed", error->text()};
    }
    const auto& pull = std::get<contracts::PullRequest>(validated);

    // Without a cursor the pull starts from txid 0.
    PullQuery query{caller.userId, pull.workspaceId, pull.cursor ? txidValue(*pull.cursor) : 0,
                    std::nullopt, pull.limit};
    // The position of the last row already received. It names table and id besides the txid, since
    // many rows can share one txid and a page may end in the middle of them.
    if (pull.after) {
        query.after = PullPosition{txidValue(pull.after->txid), pull.after->table, pull.after->id};
    }
    // A page is most of what this backend sends: a row nothing hides, as was noted when it was
    // stored, goes out as the text it was stored as, neither read into a document nor written
    // anew, nor copied on its way from the database.
    QByteArray text = R"({"changes":[)";
    int written = 0;
    bool hasMore = false;
    PullPosition last{};
    int64_t roundXmin = 0;
    int64_t epoch = 0;
    std::optional<std::string> purgeHorizon;
    bool member = true;
    db_.read([&] {
        db_.readAheadForPull(caller.userId, pull.workspaceId
                                                ? std::optional<std::string_view>(*pull.workspaceId)
                                                : std::nullopt);
        if (pull.workspaceId && !db_.isActiveMember(*pull.workspaceId, caller.userId)) {
            member = false;
            // Leaves only this function; the 403 is answered once the read is over.
            return;
        }
        // The horizon is the first txid not yet used. If 41 was the last one, it is 42, and a
        // later pull with cursor 42 brings just what is written from then on.
        roundXmin = db_.roundXmin();
        // A user without a profile row, or without an epoch in it, counts as epoch 0.
        epoch = db_.row(Table::profiles, caller.userId)[key::sync_epoch].asInt(0);
        // Pulls deliver txid >= cursor, and clients restart only for a horizon above their
        // cursor: so the horizon is one past the greatest txid purged, or a client whose cursor
        // is exactly that txid would never learn of the purged deletion.
        if (auto purged = db_.meta("purge_horizon"))
            purgeHorizon = std::to_string(txidValue(*purged) + 1);
        db_.pullPage(query, [&](const StoredChange& change) {
            // A row beyond the limit is not sent, it only shows that more follow. With a limit of
            // 2 and three rows, two go out, the third sets hasMore, and the position stays on the
            // second, where the next page goes on.
            if (written == pull.limit) {
                hasMore = true;
                return;
            }
            // The count goes up after the test, so a comma stands before each row but the first.
            if (written++ > 0) text += ',';
            text += R"({"t":")";
            // Table names are plain lower-case words: nothing in them needs escaping.
            text += QByteArrayView(contracts::tableName(change.table));
            text += R"(","row":)";
            if (change.readableWhole) {
                // Put in as it is, so the stored text has to be a complete JSON value; nothing
                // here checks it again.
                text += QByteArrayView(change.text);
            } else {
                // Some column of this row may be hidden from clients, so it is parsed, cut down to
                // the readable columns and written out anew.
                const Row visible =
                    readableRow(change.table, Row(contracts::parseJson(change.text)));
                text += QByteArrayView(contracts::toJsonText(visible.view()));
            }
            text += '}';
            last.txid = change.txid;
            last.table = change.table;
            last.id = change.id;
        });
    });
    if (!member) {
        return RpcError{403, std::string(calls::kCodeInsufficientPrivilege),
                        "you are not an active member of this workspace"};
    }

    // Stays null on the last page, where no position is left to go on from.
    Json nextAfter;
    if (hasMore) {
        nextAfter =
            contracts::KeysetPosition{std::to_string(last.txid), last.table, last.id}.toJson();
    }
    const std::string rest = contracts::toJsonText(
        JsonObjectBuilder()
            .set(key::has_more, Json(hasMore))
            .set(key::next_after, nextAfter)
            .set(key::round_xmin, std::to_string(roundXmin))
            .set(key::server_time, now())
            .set(key::epoch, Json(epoch))
            .set(key::purge_horizon, purgeHorizon ? Json::string(*purgeHorizon) : Json())
            .build());
    // Joins two JSON texts into one object: after the rows come "]," and then the other members,
    // whose own opening brace is cut off and whose closing brace ends the whole. It holds because
    // that object always has members; after an empty one the comma would be left dangling.
    text += "],";
    text += QByteArrayView(rest).sliced(1);  // its members, after the opening brace
    return JsonText{std::move(text)};
}

RpcResult SyncService::registerDevice(const Caller& caller, JsonView arguments) {
    JsonView protocol = arguments[key::p_protocol];
    // The protocol is required here, whereas push leaves a missing one to its validator.
    if (!protocol.isInt() || protocol.asInt() < 1) {
        return RpcError{400, "validation_failed",
                        "p_protocol must be a whole number of at least 1"};
    }
    if (protocol.asInt() != contracts::kProtocolVersion) {
        return RpcError{426, std::string(calls::kCodeProtocolOutdated),
                        "protocol " + std::to_string(protocol.asInt()) + " is not supported"};
    }
    // Looked up before anything is built: a device id already registered to another user must not
    // be taken over by storing a row under it.
    const Row existing = db_.row(Table::devices, arguments[key::p_device_id].asString());
    if (existing && existing[key::user_id].asString() != caller.userId) {
        return RpcError{403, std::string(calls::kCodeInsufficientPrivilege),
                        "this device belongs to another account"};
    }
    const std::string stamp = now();
    // The row is replaced as a whole, so what the call does not bring has to be carried over: the
    // push token and the time of creation come from the stored row. A revocation is not carried
    // over, so registering again clears it.
    const Json device =
        JsonObjectBuilder()
            .set(key::id, arguments[key::p_device_id])
            .set(key::user_id, caller.userId)
            .set(key::platform, arguments[key::p_platform])
            .set(key::app_version, arguments[key::p_app_version])
            .set(key::protocol, protocol)
            .set(key::push_token, existing ? Json(existing[key::push_token]) : Json())
            .set(key::locale, arguments[key::p_locale])
            .set(key::last_seen_at, stamp)
            .set(key::revoked_at, Json())
            .set(key::created_at, existing ? Json(existing[key::created_at]) : Json::string(stamp))
            .build();
    // Checked on the finished row, so this is where a missing or malformed id, platform, version
    // or locale from the call would be caught.
    if (auto error = contracts::checkColumns(Table::devices, device)) {
        return RpcError{400, "validation_failed", *error};
    }
    db_.write([&](int64_t txid) {
        // Stored directly and not through ServerRows, which is why created_at is kept by hand
        // above.
        db_.putRow(Table::devices, Row(device), txid);
        return true;
    });
    return Json();
}

}  // namespace orvanta::devserver
