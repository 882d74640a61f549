/*
 * Puts a recording notification server on the session bus. The constructor exports the object and
 * claims the service name, Notify stores the texts of each call, and the destructor gives the name
 * back so that the next test's server can claim it.
 */
#include "e2e/fake_notifications.h"

namespace orvanta::e2e {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kConnection = QStringLiteral("fake-notifications");
}  // namespace

// A connection of its own, so the program's calls travel through the bus daemon.
FakeNotifications::FakeNotifications(QStringList capabilities)
    : capabilities_(std::move(capabilities)),
      bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection)) {
    // The object is exported before the name is claimed, so a caller that finds the name finds the
    // object too.
    registered_ = bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                      QDBusConnection::ExportAllSlots) &&
                  bus_.registerService(kService);
}

FakeNotifications::~FakeNotifications() {
    bus_.unregisterService(kService);
    QDBusConnection::disconnectFromBus(kConnection);
}

uint FakeNotifications::Notify(const QString& appName, uint, const QString&, const QString& summary,
                               const QString& body, const QStringList&, const QVariantMap&, int) {
    received_.append({appName, summary, body});
    // Counted after the append, so ids start at 1; the notification protocol does not allow 0.
    return static_cast<uint>(received_.size());
}

}  // namespace orvanta::e2e
