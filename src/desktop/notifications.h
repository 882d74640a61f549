#pragma once

// Confirming a toggle from the hotkey or the tray with a desktop notification.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace orvanta::platform {
class Notifier;
}
namespace orvanta::tracker {
class TrackerService;
}

namespace orvanta::desktop {

// Shows `body` under the product's name when notifications are allowed, asking first when
// they are not yet.
void notify(platform::Notifier& notifier, const QString& body);

// Toggles the timer and says what it did: "Timer started." or "Timer stopped.". Signed out,
// the window comes forward instead; without a workspace, or on any other failure, the
// notification says so.
QCoro::Task<> toggleWithNotification(std::shared_ptr<tracker::TrackerService> tracker,
                                     platform::Notifier& notifier,
                                     std::function<void()> showWindow);

}  // namespace orvanta::desktop
