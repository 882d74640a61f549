/*
 * Stands in for the desktop's notification service, so a test can choose the capabilities clients
 * are told about and then read what they sent. Check registered() first: it is false when the
 * object or the service name could not be claimed.
 */
#pragma once

// A notification server on the test session bus that keeps what it is sent.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace orvanta::e2e {

struct Notification {
    QString appName;
    QString summary;
    QString body;
};

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotifications(QStringList capabilities);
    ~FakeNotifications() override;

    bool registered() const { return registered_; }
    const QList<Notification>& received() const { return received_; }

public slots:
    // These slots are the D-Bus methods themselves, so a changed name or argument type changes
    // what callers find on the bus.
    QStringList GetCapabilities() { return capabilities_; }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout);

private:
    QStringList capabilities_;
    QList<Notification> received_;
    QDBusConnection bus_;
    bool registered_ = false;
};

}  // namespace orvanta::e2e
