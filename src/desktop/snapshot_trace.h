#pragma once

// With ORVANTA_TRACE_EVENTS=1, the state each published snapshot shows is traced, once per
// change: "orvanta-trace: snapshot signed_in Demo workspace recent=10/27000s running pending=1
// offline syncing away" (the recent entries and the time they hold; "away": time away waits to
// be resolved). A line ends in "pending=N" while no sync runs.

#include <functional>

namespace orvanta::tracker {
class TrackerService;
}

namespace orvanta::desktop {

// Nothing when the trace is off; else the function that ends it.
std::function<void()> traceSnapshotsWhenAsked(tracker::TrackerService& tracker);

}  // namespace orvanta::desktop
