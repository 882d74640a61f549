#pragma once

// Keys typed through mutter's org.gnome.Mutter.RemoteDesktop, as a remote desktop client types
// them. The session lives while the connection that made it stays, so this keeps its own.

#include <linux/input-event-codes.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace orvanta::e2e {

class RemoteKeyboard {
public:
    RemoteKeyboard();
    ~RemoteKeyboard();

    // Empty when the session started; else mutter's error.
    const QString& error() const { return error_; }

    // Presses and lets go of a key by its evdev code (KEY_...).
    void tap(unsigned keycode);

private:
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {});

    QDBusConnection bus_;
    QString session_;
    QString error_;
};

}  // namespace orvanta::e2e
