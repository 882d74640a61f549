#include "desktop/snapshot_trace.h"

#include <QString>

#include <memory>

#include "desktop/desktop_log.h"
#include "tracker/tracker_service.h"
#include "ui/entry_time.h"

namespace orvanta::desktop {

namespace {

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

std::function<void()> traceSnapshotsWhenAsked(tracker::TrackerService& tracker) {
    if (!tracingEvents()) return {};
    // Listeners are copied for each event: the last state lives beside them.
    return tracker.subscribe(
        [last = std::make_shared<QString>()](const tracker::TrackerEvent& event) {
            if (event.type != tracker::TrackerEvent::Type::snapshot) return;
            const tracker::Snapshot& s = *event.snapshot;
            QString workspace = QStringLiteral("-");
            for (const auto& choice : s.workspaces) {
                if (choice.id == s.workspaceId) workspace = QString::fromStdString(choice.name);
            }
            int64_t recentSeconds = 0;
            for (const auto& entry : s.recent) {
                if (entry.endAt && !entry.needsFixing)
                    recentSeconds += ui::elapsedSeconds(entry, 0);
            }
            const QString state =
                authName(s.auth) + u' ' + workspace +
                QStringLiteral(" recent=%1/%2s ").arg(s.recent.size()).arg(recentSeconds) +
                (s.running ? QStringLiteral("running") : QStringLiteral("stopped")) +
                QStringLiteral(" pending=%1").arg(s.sync.pending) +
                (s.sync.offline ? QStringLiteral(" offline") : QString()) +
                (s.sync.syncing ? QStringLiteral(" syncing") : QString()) +
                (s.idle ? QStringLiteral(" away") : QString());
            if (state == *last) return;
            *last = state;
            traceEvent(QLatin1String("snapshot"), state);
        });
}

}  // namespace orvanta::desktop
