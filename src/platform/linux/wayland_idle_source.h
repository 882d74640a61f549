#pragma once

// Idleness in a Wayland session comes from the compositor, never from XWayland's screen-saver
// counter, which sees only input that goes to X11 windows. The first of these that the session
// offers is used: GNOME's org.gnome.Mutter.IdleMonitor, the ext-idle-notify-v1 protocol (KDE
// Plasma, wlroots-based compositors), org.freedesktop.ScreenSaver's GetSessionIdleTime.

#include <chrono>
#include <memory>

#include <QObject>

#include "platform/idle_source.h"
#include "platform/linux/dbus_idle_call.h"

namespace orvanta::platform {

enum class WaylandIdleOrigin { asking, mutterIdleMonitor, extIdleNotify, screenSaver, none };

// ext-idle-notify-v1 tells only that a timeout passed without input and when input came back;
// the shorter the timeout, the closer the answers, and the more often the compositor wakes the
// program while the user pauses.
inline constexpr std::chrono::milliseconds kIdleNotifyTimeout{5'000};

// Nothing waits for the bus: the sources are asked in turn, and until one has answered the
// idleness cannot be read. A D-Bus source's answer is its last reply, asked for at each call, so
// it lags by the time between calls and never overstates.
class WaylandIdleSource : public IdleSource {
public:
    explicit WaylandIdleSource(IdleUnavailable unavailable,
                               std::chrono::milliseconds notifyTimeout = kIdleNotifyTimeout);
    ~WaylandIdleSource() override;

    std::optional<uint64_t> idleSeconds() override;
    WaylandIdleOrigin origin() const { return origin_; }

private:
    void tryMutter();
    void tryExtIdleNotify();
    void tryScreenSaver();
    void askLatest();

    IdleUnavailable unavailable_;
    std::chrono::milliseconds notifyTimeout_;
    WaylandIdleOrigin origin_ = WaylandIdleOrigin::asking;
    const DBusIdleCall* call_ = nullptr;  // the D-Bus source, once chosen
    std::optional<uint64_t> lastIdleMs_;
    bool asking_ = false;
    std::unique_ptr<IdleSource> protocolSource_;  // ext-idle-notify-v1, once chosen
    QObject context_;                             // the replies' receiver, gone with the source
};

}  // namespace orvanta::platform
