#include "shell/event_trace.h"

#include <QUrl>

#include "desktop/desktop_log.h"
#include "shell/tray.h"

namespace orvanta::shell {

using desktop::traceEvent;

void traceEventsWhenAsked(const desktop::ShellBridge& bridge, const desktop::DeepLinks& deepLinks,
                          Tray& tray) {
    if (!desktop::tracingEvents()) return;
    tray.observeTooltip(
        [](const QString& tooltip) { traceEvent(QLatin1String("tray-tooltip"), tooltip); });
    QObject::connect(&bridge, &desktop::ShellBridge::action,
                     [](const QString& payload) { traceEvent(desktop::kActionEvent, payload); });
    QObject::connect(&bridge, &desktop::ShellBridge::idle,
                     [](const QString& payload) { traceEvent(desktop::kIdleEvent, payload); });
    QObject::connect(&deepLinks, &desktop::DeepLinks::newUrls, [](const QStringList& urls) {
        for (const QString& url : urls) {
            traceEvent(
                desktop::kNewUrlEvent,
                QUrl(url)
                    .adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                    .toString());
        }
    });
}

}  // namespace orvanta::shell
