#include "desktop/notifications.h"

#include "platform/notifier.h"
#include "tracker/tracker_service.h"
#include "ui/catalog.h"

namespace orvanta::desktop {

namespace {
constexpr const char* kTitle = "Orvanta";
}

void notify(platform::Notifier& notifier, const QString& body) {
    const bool allowed = notifier.isPermissionGranted() || notifier.requestPermission();
    if (allowed) notifier.show(kTitle, body.toStdString());
}

QCoro::Task<> toggleWithNotification(std::shared_ptr<tracker::TrackerService> tracker,
                                     platform::Notifier& notifier,
                                     std::function<void()> showWindow) {
    const char* body = nullptr;
    try {
        co_await tracker->toggle();
        const tracker::Snapshot snapshot = co_await tracker->snapshot();
        body = snapshot.running ? "desktop.notify.started" : "desktop.notify.stopped";
    } catch (const tracker::NotSignedIn&) {
        showWindow();
        co_return;
    } catch (const tracker::NoWorkspace&) {
        body = "extension.notify.noWorkspace";
    } catch (const std::exception&) {
        body = "extension.notify.failed";
    }
    notify(notifier, ui::text(body));
}

}  // namespace orvanta::desktop
