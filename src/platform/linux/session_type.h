#pragma once

// Which windowing system the desktop session runs, whatever platform Qt itself runs on: the
// shell prefers X11, which a Wayland session offers through XWayland.

#include <QByteArray>
#include <QtGlobal>

namespace orvanta::platform {

inline bool isWaylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
}

}  // namespace orvanta::platform
