#include "ui/entry_time.h"

#include <algorithm>

#include "contracts/datetime.h"

namespace orvanta::ui {

int64_t elapsedSeconds(const tracker::EntryView& entry, int64_t nowMs) {
    const auto start = contracts::parseDateTime(entry.startAt);
    const auto end = entry.endAt ? contracts::parseDateTime(*entry.endAt) : nowMs;
    if (!start || !end) return 0;
    return std::max<int64_t>(0, (*end - *start) / 1000);
}

bool runningCountsToday(const tracker::Snapshot& snapshot) {
    const auto& running = snapshot.running;
    if (!running || running->type != "regular" || running->workspaceId != snapshot.workspaceId) {
        return false;
    }
    const auto start = contracts::parseDateTime(running->startAt);
    return start && tracker::dateKey(*start, tracker::localTimeZone()) == snapshot.today;
}

}  // namespace orvanta::ui
