#pragma once

// With ORVANTA_TRACE_EVENTS=1 in the environment, every event the shell sends to the UI layer
// is also written to standard error ("orvanta-trace: ov://action toggle"), with the tray's
// tooltip and the state the window shows, so end-to-end tests can watch a running program.
// Deep-link URLs are traced without their query, which may carry a sign-in code.

#include "desktop/deep_links.h"
#include "desktop/shell_bridge.h"

namespace orvanta::tracker {
class TrackerService;
}

namespace orvanta::shell {

class Tray;

inline constexpr const char* kTraceEventsVariable = "ORVANTA_TRACE_EVENTS";

void traceEventsWhenAsked(const desktop::ShellBridge& bridge, const desktop::DeepLinks& deepLinks,
                          Tray& tray);
// "orvanta-trace: snapshot signed_in Demo workspace running pending=1 offline syncing away" each
// time one of those changes ("away": time away waits to be resolved).
void traceSnapshotsWhenAsked(tracker::TrackerService& tracker);

}  // namespace orvanta::shell
