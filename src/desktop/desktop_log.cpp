#include "desktop/desktop_log.h"

Q_LOGGING_CATEGORY(lcDesktop, "orvanta.desktop", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTrace, "orvanta.trace", QtInfoMsg)

namespace orvanta::desktop {

bool tracingEvents() {
    return qEnvironmentVariable(kTraceEventsVariable) == QLatin1String("1");
}

void traceEvent(QLatin1String event, const QString& payload) {
    qCInfo(lcTrace).noquote().nospace() << "orvanta-trace: " << event << ' ' << payload;
}

}  // namespace orvanta::desktop
