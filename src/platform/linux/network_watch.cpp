#include "platform/network_watch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>

namespace orvanta::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kInterface = QStringLiteral("org.freedesktop.NetworkManager");

// NetworkManager's states: only a disconnected or disconnecting one is a lost network; asleep,
// connecting and unknown say nothing against it.
bool isOnline(uint state) {
    constexpr uint kDisconnected = 20;
    constexpr uint kDisconnecting = 30;
    return state != kDisconnected && state != kDisconnecting;
}

// Asked over D-Bus directly: Qt's network information loads every backend it has, the GLib one
// with GIO and its type system among them, about a megabyte resident for the same answer.
class NetworkManagerWatch : public QObject, public NetworkWatch {
    Q_OBJECT
public:
    explicit NetworkManagerWatch(std::function<void(bool)> report) : report_(std::move(report)) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return;
        bus.connect(kService, kPath, kInterface, QStringLiteral("StateChanged"), this,
                    SLOT(stateChanged(uint)));
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << kInterface << QStringLiteral("State");
        auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
        connect(answer, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* call) {
                    const QDBusPendingReply<QDBusVariant> reply = *call;
                    if (!reply.isError()) report_(isOnline(reply.value().variant().toUInt()));
                    call->deleteLater();
                });
    }

private slots:
    void stateChanged(uint state) { report_(isOnline(state)); }

private:
    std::function<void(bool)> report_;
};

}  // namespace

std::unique_ptr<NetworkWatch> watchNetwork(std::function<void(bool online)> report) {
    return std::make_unique<NetworkManagerWatch>(std::move(report));
}

}  // namespace orvanta::platform

#include "network_watch.moc"
