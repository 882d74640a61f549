#include "shell/event_trace.h"

#include <QUrl>

#include <memory>

#include "shell/diagnostics.h"
#include "shell/tray.h"
#include "tracker/tracker_service.h"

namespace orvanta::shell {

namespace {

void trace(QLatin1String event, const QString& payload) {
    qCInfo(lcShell).noquote().nospace() << "orvanta-trace: " << event << ' ' << payload;
}

bool tracing() {
    return qEnvironmentVariable(kTraceEventsVariable) == QLatin1String("1");
}

QString authName(tracker::AuthState auth) {
    switch (auth) {
        case tracker::AuthState::loading:
            return QStringLiteral("loading");
        case tracker::AuthState::signed_out:
            return QStringLiteral("signed_out");
        case tracker::AuthState::signed_in:
            return QStringLiteral("signed_in");
    }
    return {};
}

}  // namespace

void traceEventsWhenAsked(const desktop::ShellBridge& bridge, const desktop::DeepLinks& deepLinks,
                          Tray& tray) {
    if (!tracing()) return;
    tray.observeTooltip(
        [](const QString& tooltip) { trace(QLatin1String("tray-tooltip"), tooltip); });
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

void traceSnapshotsWhenAsked(tracker::TrackerService& tracker) {
    if (!tracing()) return;
    // Listeners are copied for each event: the last state lives beside them.
    tracker.subscribe([last = std::make_shared<QString>()](const tracker::TrackerEvent& event) {
        if (event.type != tracker::TrackerEvent::Type::snapshot) return;
        const tracker::Snapshot& s = *event.snapshot;
        QString workspace = QStringLiteral("-");
        for (const auto& choice : s.workspaces) {
            if (choice.id == s.workspaceId) workspace = QString::fromStdString(choice.name);
        }
        const QString state = authName(s.auth) + u' ' + workspace + u' ' +
                              (s.running ? QStringLiteral("running") : QStringLiteral("stopped")) +
                              QStringLiteral(" pending=%1").arg(s.sync.pending) +
                              (s.sync.offline ? QStringLiteral(" offline") : QString()) +
                              (s.sync.syncing ? QStringLiteral(" syncing") : QString()) +
                              (s.idle ? QStringLiteral(" away") : QString());
        if (state == *last) return;
        *last = state;
        trace(QLatin1String("snapshot"), state);
    });
}

}  // namespace orvanta::shell
