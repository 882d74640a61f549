#pragma once

// How long an entry has run, and whether it counts toward today's total.

#include <cstdint>

#include "tracker/snapshot.h"

namespace orvanta::ui {

// Whole seconds from the start to the end, or to `nowMs` while it runs; never below zero, and
// zero when a timestamp cannot be read.
int64_t elapsedSeconds(const tracker::EntryView& entry, int64_t nowMs);

// Whether the running entry adds to today's total: a regular entry of the shown workspace that
// started today in the local time zone. A timer from before midnight or a break never does.
bool runningCountsToday(const tracker::Snapshot& snapshot);

}  // namespace orvanta::ui
