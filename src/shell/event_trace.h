#pragma once

// With ORVANTA_TRACE_EVENTS=1 in the environment, every event the shell sends to the UI layer
// is also written to standard error ("orvanta-trace: ov://action toggle"), with the tray's
// tooltip, so end-to-end tests can watch a running program. Deep-link URLs are traced without
// their query, which may carry a sign-in code.

#include "desktop/deep_links.h"
#include "desktop/shell_bridge.h"

namespace orvanta::shell {

class Tray;

void traceEventsWhenAsked(const desktop::ShellBridge& bridge, const desktop::DeepLinks& deepLinks,
                          Tray& tray);

}  // namespace orvanta::shell
