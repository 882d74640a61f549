#pragma once

// What a workspace's settings allow of a written time entry, judged the same way by the tracker
// before it writes and by the backend before it stores: entries inside the workspace's lock or
// under approval are read-only; a saved entry needs the workspace's required fields, an end
// after its start, and no start in the future unless the workspace allows it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/json.h"

namespace orvanta::contracts {

enum class EntryRefusalReason {
    locked,            // inside the workspace's lock
    under_approval,    // approved, or waiting for approval
    required_field,    // `field` is required and empty
    end_before_start,  // the end is at or before the start
    future_start,      // the start lies ahead and the workspace does not allow it
};

struct EntryRefusal {
    EntryRefusalReason reason;
    std::string field;  // the column concerned: "project_id", "task_id", "description",
                        // "tag_ids", "start_at" or "end_at"; empty for the whole entry
    friend bool operator==(const EntryRefusal&, const EntryRefusal&) = default;
};

std::string_view entryRefusalName(EntryRefusalReason reason);
// The refusal as one line for the protocol's validation error: "<field>: <reason>".
std::string entryRefusalText(const EntryRefusal& refusal);

// Where and by whom an entry is written.
struct EntryWriteContext {
    JsonView settings;          // the workspace's `settings` record
    std::string_view timeZone;  // the workspace's `timezone`, for a lock by date
    bool manager = false;       // the writer is an owner, admin or manager of the workspace
    int64_t nowMs = 0;          // the writer's corrected clock
};

// How far ahead of the clock a start may lie before it counts as in the future: two devices'
// corrected clocks may still differ by this much.
inline constexpr int64_t kFutureStartGraceMs = 60 * 1000;

// Why the stored entry `row` may not be changed or deleted by this writer, or nothing.
std::optional<EntryRefusal> entryReadOnly(JsonView row, const EntryWriteContext& context);

// Why the entry as it would be after a write may not be saved, or nothing. A running entry
// (no end) is held only to the start rule: its fields are filled in while it runs.
std::optional<EntryRefusal> checkSavedEntry(JsonView row, const EntryWriteContext& context);

// A stopped entry that ends before it starts: concurrent edits of start and end on two devices
// could merge into one. It is shown for the person to fix and counts as no time. (One that
// ends as it starts is a timer stopped at once, not a fault.)
bool entryNeedsFixing(JsonView row);

}  // namespace orvanta::contracts
