#include "platform/linux/dbus_notifier.h"

#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace orvanta::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage notificationsCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

// Nothing here waits for the bus: the server's capabilities are asked once, and notifications
// shown before the answer wait for it.
class DBusNotifier : public Notifier {
public:
    explicit DBusNotifier(QString appName) : appName_(std::move(appName)) {}

    void show(const std::string& title, const std::string& body) override {
        pending_.emplace_back(QString::fromStdString(title), QString::fromStdString(body));
        if (bodyMarkup_) {
            sendPending();
        } else if (!askedCapabilities_) {
            askCapabilities();
        }
    }

private:
    void askCapabilities() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            pending_.clear();
            return;
        }
        askedCapabilities_ = true;
        auto* watcher = new QDBusPendingCallWatcher(
            bus.asyncCall(notificationsCall(QStringLiteral("GetCapabilities"))), &context_);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                         [this](QDBusPendingCallWatcher* call) {
                             const QDBusPendingReply<QStringList> reply = *call;
                             // A server that cannot answer still gets plain text.
                             bodyMarkup_ = !reply.isError() &&
                                           reply.value().contains(QStringLiteral("body-markup"));
                             call->deleteLater();
                             sendPending();
                         });
    }

    // Servers with "body-markup" read the body as markup; the body is plain text.
    void sendPending() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        for (const auto& [title, body] : std::exchange(pending_, {})) {
            QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
            call << appName_ << 0u << QString() << title
                 << (*bodyMarkup_ ? body.toHtmlEscaped() : body) << QStringList() << QVariantMap()
                 << -1;
            bus.call(call, QDBus::NoBlock);
        }
    }

    QString appName_;
    QObject context_;
    bool askedCapabilities_ = false;
    std::optional<bool> bodyMarkup_;
    std::vector<std::pair<QString, QString>> pending_;
};

}  // namespace

std::unique_ptr<Notifier> createDBusNotifier(const std::string& appName) {
    return std::make_unique<DBusNotifier>(QString::fromStdString(appName));
}

}  // namespace orvanta::platform
