/*
 * Types keys into mutter over D-Bus. The constructor opens a named bus connection, creates a
 * remote desktop session and starts it; tap then sends key events to that session's object path,
 * and the destructor stops the session and closes the connection. Each request goes through call,
 * which blocks until the reply or an error comes back. Only setup errors reach error_, so check
 * error() before typing: tap drops its replies.
 */
#include "gnome_e2e/remote_keyboard.h"

#include <QDBusObjectPath>

namespace orvanta::e2e {

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
const QString kConnectionName = QStringLiteral("orvanta-tests-remote-keyboard");

}  // namespace

RemoteKeyboard::RemoteKeyboard()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)) {
    const QDBusMessage created = call(QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kService,
                                      QStringLiteral("CreateSession"));
    if (created.type() == QDBusMessage::ErrorMessage) {
        error_ = created.errorMessage();
        return;
    }
    // The reply carries the session's object path. It is kept even if Start then fails, so the
    // destructor still sends Stop.
    session_ = created.arguments().value(0).value<QDBusObjectPath>().path();
    const QDBusMessage started = call(session_, kSessionInterface, QStringLiteral("Start"));
    if (started.type() == QDBusMessage::ErrorMessage) error_ = started.errorMessage();
}

RemoteKeyboard::~RemoteKeyboard() {
    if (!session_.isEmpty()) call(session_, kSessionInterface, QStringLiteral("Stop"));
    QDBusConnection::disconnectFromBus(kConnectionName);
}

void RemoteKeyboard::tap(unsigned keycode) {
    // Each call waits for its reply, so the press is answered before the release is sent.
    for (const bool pressed : {true, false}) {
        call(session_, kSessionInterface, QStringLiteral("NotifyKeyboardKeycode"),
             {keycode, pressed});
    }
}

QDBusMessage RemoteKeyboard::call(const QString& path, const QString& interface,
                                  const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    return bus_.call(message);
}

}  // namespace orvanta::e2e
