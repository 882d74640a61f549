#pragma once

// Mutations: the unit of local change. Every change to replicated data becomes a mutation
// record, stamped with an HLC, kept in the outbox, applied at once to the local view and again
// over fresh server rows while it is pending. The backend applies the same records with the
// same rules, so `applyMutation` is shared by the client and the local backend.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/entity_model.h"
#include "contracts/json.h"
#include "contracts/record_reader.h"

namespace orvanta::sync {

using contracts::Json;
using contracts::JsonView;
using contracts::Key;
using contracts::RecordError;
using contracts::Row;
using contracts::Table;

enum class MutationOp : uint8_t { upsert, remove, start_timer, stop_timer, split_entry };

// The wire name of an operation ("upsert", "delete", "start_timer", ...).
std::string_view mutationOpName(MutationOp op);

// Checks a mutation record against its schema. Nothing when it fits; otherwise the error names
// the offending field.
std::optional<RecordError> validateMutation(JsonView record);

// The operation and table of a record that passed validation.
MutationOp mutationOp(JsonView record);
Table mutationTable(JsonView record);

// The longest failure text an outbox record keeps, in UTF-16 code units.
inline constexpr size_t kMaxLastErrorLength = 300;

// An outbox entry: one mutation with its push bookkeeping.
struct OutboxRecord {
    int64_t seq = 0;
    Json mutation;
    int64_t createdAt = 0;  // the engine's corrected time when the mutation was made
    int attempts = 0;
    std::optional<std::string> lastError;  // at most 300 characters
    bool acked = false;

    Json toJson() const;
    static std::variant<OutboxRecord, RecordError> fromJson(JsonView value);
};

struct ApplyContext {
    std::string userId;
    std::string source;  // the platform name, "desktop" here
    int64_t atMs = 0;    // the record's createdAt
};

// What `applyMutation` reads and writes rows through.
class RowAccessor {
public:
    virtual ~RowAccessor() = default;
    virtual Row get(Table table, std::string_view id) const = 0;
    // Stores `row` under its id, replacing any row with that id.
    virtual void put(Table table, Row row) = 0;
    // Visits the table's rows in iteration order until `visit` returns false.
    virtual void forEach(Table table, const std::function<bool(const Row&)>& visit) const = 0;
    // The first, by `runsFirst`, of the time entries of `userId` in `workspaceId` that run (no
    // end) and are not deleted. Accessors with an index override this; the answer must equal
    // the scan's.
    virtual Row firstRunningEntry(std::string_view workspaceId, std::string_view userId) const;
};

// Whether a row is a live running entry of a user in a workspace (the running-entry rule).
bool isRunningEntryOf(const Row& row, std::string_view workspaceId, std::string_view userId);
// The order among several running entries of a user: the earliest start, then the smallest
// id. It depends on the rows alone, never on where or in what order they are stored, so every
// replica and the backend stop the same entry for the same start.
bool runsFirst(const Row& a, const Row& b);

// Applies one validated record. Never fails: an unmet precondition makes it do nothing.
void applyMutation(RowAccessor& rows, JsonView record, const ApplyContext& context);

// Columns the backend fills on every write, whatever a client sent.
bool isServerOwnedColumn(Key column);
// Why an upsert record could not create its row where none exists: the first column a row of
// its table must hold that neither the patch nor the insert itself provides. An upsert is the
// way to edit a row, and a row created from an edit's patch alone (an entry without a start)
// would be no row of its table. Nothing when the insert is complete.
std::optional<RecordError> missingForInsert(JsonView record);

bool defaultBillable(const RowAccessor& rows, std::string_view workspaceId,
                     std::optional<std::string_view> projectId,
                     std::optional<std::string_view> taskId);
Json projectFieldDefaults(const RowAccessor& rows, std::optional<std::string_view> projectId);

// A row id as text: ids are strings, but a numeric id is kept under its text form.
std::string rowIdText(JsonView id);

// The date-time floored to a whole second, as UTC "…:ss.000Z"; unparseable text unchanged.
std::string floorToSecond(std::string_view text);

// Builders for the engine's five writes. Each takes the stamp and mutation id the engine drew
// and returns the record, or the validation error (then nothing may be stored).
struct StartTimerFields {
    std::string workspaceId;
    std::string tz;
    std::optional<std::string> id = {};
    std::optional<std::string> startAt = {};
    std::optional<std::string> projectId = {};
    std::optional<std::string> taskId = {};
    std::optional<std::string> description = {};
    std::optional<Json> tagIds = {};
    std::optional<bool> billable = {};
    std::optional<Json> customFields = {};
    std::optional<std::string> type = {};
};

struct StopTimerFields {
    std::string workspaceId;
    std::string id;
    std::optional<std::string> endAt = {};
};

struct SplitEntryFields {
    std::string workspaceId;
    std::string id;
    std::string at;
    std::optional<std::string> newId = {};
};

// What every built record shares: its id, stamp and the engine's corrected time `nowMs` (the
// default for times and the time base of new ids).
struct MutationStamp {
    std::string mutationId;
    std::string hlc;
    int64_t nowMs = 0;
};

using BuiltMutation = std::variant<Json, RecordError>;

BuiltMutation buildUpsert(const MutationStamp& stamp, Table entity, std::string_view id,
                          JsonView patch, std::optional<std::string_view> workspaceId);
BuiltMutation buildDelete(const MutationStamp& stamp, Table entity, std::string_view id,
                          std::optional<std::string_view> workspaceId);
// `newId` makes the ids of entries the caller did not name (newUuidV7 of the stamp's time).
BuiltMutation buildStartTimer(const MutationStamp& stamp, const StartTimerFields& fields,
                              const std::function<std::string()>& newId);
BuiltMutation buildStopTimer(const MutationStamp& stamp, const StopTimerFields& fields);
BuiltMutation buildSplitEntry(const MutationStamp& stamp, const SplitEntryFields& fields,
                              const std::function<std::string()>& newId);

}  // namespace orvanta::sync
