#include "shell/event_trace.h"

#include <QUrl>

#include "shell/diagnostics.h"

namespace orvanta::shell {

namespace {

void trace(QLatin1String event, const QString& payload) {
    qCInfo(lcShell).noquote().nospace() << "orvanta-trace: " << event << ' ' << payload;
}

}  // namespace

void traceEventsWhenAsked(const desktop::ShellBridge& bridge, const desktop::DeepLinks& deepLinks) {
    if (qEnvironmentVariable(kTraceEventsVariable) != QLatin1String("1")) return;
    QObject::connect(&bridge, &desktop::ShellBridge::action,
                     [](const QString& payload) { trace(desktop::kActionEvent, payload); });
    QObject::connect(&bridge, &desktop::ShellBridge::idle,
                     [](const QString& payload) { trace(desktop::kIdleEvent, payload); });
    QObject::connect(&deepLinks, &desktop::DeepLinks::newUrls, [](const QStringList& urls) {
        for (const QString& url : urls) {
            trace(desktop::kNewUrlEvent,
                  QUrl(url)
                      .adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                      .toString());
        }
    });
}

}  // namespace orvanta::shell
