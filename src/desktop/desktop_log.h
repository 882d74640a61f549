#pragma once

// The application layer's log categories: its start-up and host under "orvanta.desktop"; the
// event trace end-to-end tests read ("orvanta-trace: ...", written only when
// ORVANTA_TRACE_EVENTS=1) under "orvanta.trace", which the shell writes out as bare lines.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDesktop)
Q_DECLARE_LOGGING_CATEGORY(lcTrace)

namespace orvanta::desktop {

inline constexpr const char* kTraceEventsVariable = "ORVANTA_TRACE_EVENTS";

// Whether the environment asks for the event trace.
bool tracingEvents();

// Writes "orvanta-trace: <event> <payload>".
void traceEvent(QLatin1String event, const QString& payload);

}  // namespace orvanta::desktop
