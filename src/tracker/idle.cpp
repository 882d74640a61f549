#include "tracker/idle.h"

#include <algorithm>

#include "contracts/datetime.h"
#include "contracts/record_reader.h"

namespace orvanta::tracker {

using contracts::Json;
using contracts::JsonObjectBuilder;
using contracts::JsonView;
using contracts::Key;

namespace {

const Key kEntryId = Key::intern("entryId");
const Key kIdleStartMs = Key::intern("idleStartMs");
const Key kReturnMs = Key::intern("returnMs");

int64_t floorToSecond(int64_t ms) {
    return ms - ((ms % 1000) + 1000) % 1000;
}

}  // namespace

Json IdleRecord::toJson() const {
    return JsonObjectBuilder()
        .set(kEntryId, entryId)
        .set(kIdleStartMs, Json(idleStartMs))
        .set(kReturnMs, returnMs ? Json(*returnMs) : Json())
        .build();
}

std::optional<IdleRecord> IdleRecord::fromJson(JsonView value) {
    auto read = contracts::readRecord<IdleRecord>([&] {
        const contracts::RecordPath at;
        contracts::requireObject(value, at);
        IdleRecord record;
        record.entryId =
            std::string(contracts::readMember(value, kEntryId, at, contracts::readString));
        record.idleStartMs = contracts::readMember(value, kIdleStartMs, at, contracts::readInt64);
        record.returnMs = contracts::readNullable<int64_t>(value[kReturnMs], at.member(kReturnMs),
                                                           contracts::readInt64);
        return record;
    });
    if (auto* record = std::get_if<IdleRecord>(&read)) return std::move(*record);
    return std::nullopt;
}

std::optional<IdleRecord> nextIdleRecord(IdleReport report, const std::optional<IdleRecord>& old,
                                         const std::optional<std::string>& running, int64_t now,
                                         int64_t thresholdMs) {
    if (report == IdleReport::active) {
        if (!old || old->complete()) return old;
        if (running != old->entryId || now - old->idleStartMs < thresholdMs) {
            return std::nullopt;
        }
        IdleRecord back = *old;
        back.returnMs = now;
        return back;
    }
    if (!running) {
        return old && old->complete() ? old : std::nullopt;
    }
    // A second "idle" report while away keeps the first idle start.
    if (old && !old->complete() && old->entryId == *running) return old;
    return IdleRecord{*running, now - thresholdMs, std::nullopt};
}

IdleChoice idleChoiceFromName(std::string_view name) {
    if (name == "keep") return IdleChoice::keep;
    if (name == "discard") return IdleChoice::discard;
    if (name == "break") return IdleChoice::count_as_break;
    return IdleChoice::discard_continue;
}

std::vector<PlannedOperation> planIdleResolution(IdleChoice choice, const EntryView& entry,
                                                 int64_t idleStartMs, int64_t returnMs) {
    const auto entryStart = contracts::parseDateTime(entry.startAt);
    if (choice == IdleChoice::keep || entry.endAt || !entryStart) return {};
    const int64_t start = floorToSecond(*entryStart);
    const int64_t cut = std::max(floorToSecond(idleStartMs), start);
    const int64_t resume = std::max(floorToSecond(returnMs), cut);
    using Op = PlannedOperation::Op;
    std::vector<PlannedOperation> plan;
    if (cut <= start) {
        plan.push_back({Op::remove, {}, {}});
    } else {
        plan.push_back({Op::stop, {}, contracts::formatUtc(cut)});
    }
    if (choice == IdleChoice::discard) return plan;
    if (choice == IdleChoice::count_as_break && resume > cut) {
        plan.push_back({Op::add_break, contracts::formatUtc(cut), contracts::formatUtc(resume)});
    }
    plan.push_back({Op::continue_entry, contracts::formatUtc(resume), {}});
    return plan;
}

}  // namespace orvanta::tracker
