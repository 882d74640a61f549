#pragma once

// The D-Bus methods that answer the milliseconds since the last input, and one asynchronous call
// of them.

#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>
#include <QString>

namespace orvanta::platform {

struct DBusIdleCall {
    QString service;
    QString path;
    QString interface;
    QString method;
};

// GNOME: "t" milliseconds.
inline const DBusIdleCall kMutterIdleMonitor{QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                             QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                             QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                             QStringLiteral("GetIdletime")};

// KDE and others: "u" milliseconds; GNOME's answers an error.
inline const DBusIdleCall kScreenSaver{
    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetSessionIdleTime")};

// Calls on the session bus; `answered` gets the milliseconds, or nothing when the bus or the
// service does not answer, from the event loop of `context`'s thread unless `context` is gone.
void callIdleTime(const DBusIdleCall& call, QObject* context,
                  std::function<void(std::optional<uint64_t> idleMs)> answered);

}  // namespace orvanta::platform
