#include "platform/linux/dbus_idle_call.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace orvanta::platform {

void callIdleTime(const DBusIdleCall& call, QObject* context,
                  std::function<void(std::optional<uint64_t> idleMs)> answered) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Still from the event loop, as every other answer.
        QMetaObject::invokeMethod(
            context, [answered = std::move(answered)] { answered(std::nullopt); },
            Qt::QueuedConnection);
        return;
    }
    const QDBusMessage message =
        QDBusMessage::createMethodCall(call.service, call.path, call.interface, call.method);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* reply) {
                         reply->deleteLater();
                         const QDBusMessage answer = reply->reply();
                         bool number = false;
                         const uint64_t idleMs =
                             answer.type() == QDBusMessage::ReplyMessage &&
                                     answer.arguments().size() == 1
                                 ? answer.arguments().front().toULongLong(&number)
                                 : 0;
                         answered(number ? std::optional(idleMs) : std::nullopt);
                     });
}

}  // namespace orvanta::platform
