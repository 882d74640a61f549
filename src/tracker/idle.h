#pragma once

// Time away from the keyboard while a timer runs: the record kept of it, how reports of the
// user's activity change that record, and what each way of resolving it writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json.h"
#include "tracker/snapshot.h"

namespace orvanta::tracker {

// The idle start is dated this long before the "idle" report: the shell reports after the same
// threshold (the host's setting; this is the program's).
inline constexpr int64_t kIdleThresholdMs = 300000;

struct IdleRecord {
    std::string entryId;  // the entry running when the idle period began
    int64_t idleStartMs = 0;
    std::optional<int64_t> returnMs;  // none while the user is still away

    bool complete() const { return returnMs.has_value(); }
    contracts::Json toJson() const;
    // Nothing for a record of another shape.
    static std::optional<IdleRecord> fromJson(contracts::JsonView value);
    friend bool operator==(const IdleRecord&, const IdleRecord&) = default;
};

enum class IdleReport { idle, active };

// The record after a report at `now`, with `running` the running entry's id, for a shell that
// reports idleness after `thresholdMs`.
std::optional<IdleRecord> nextIdleRecord(IdleReport report, const std::optional<IdleRecord>& old,
                                         const std::optional<std::string>& running, int64_t now,
                                         int64_t thresholdMs = kIdleThresholdMs);

enum class IdleChoice { keep, discard, discard_continue, count_as_break };
// "keep", "discard", "break"; anything else continues after discarding.
IdleChoice idleChoiceFromName(std::string_view name);

struct PlannedOperation {
    enum class Op { stop, remove, add_break, continue_entry };
    Op op;
    std::string startAt;  // add_break, continue_entry
    std::string endAt;    // stop, add_break
    friend bool operator==(const PlannedOperation&, const PlannedOperation&) = default;
};

// What resolving the idle period from `idleStartMs` to `returnMs` of `entry` writes.
std::vector<PlannedOperation> planIdleResolution(IdleChoice choice, const EntryView& entry,
                                                 int64_t idleStartMs, int64_t returnMs);

}  // namespace orvanta::tracker
