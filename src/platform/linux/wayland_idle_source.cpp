#include "platform/linux/wayland_idle_source.h"

#include "platform/linux/ext_idle_notify.h"

namespace orvanta::platform {

WaylandIdleSource::WaylandIdleSource(IdleUnavailable unavailable,
                                     std::chrono::milliseconds notifyTimeout)
    : unavailable_(std::move(unavailable)), notifyTimeout_(notifyTimeout) {
    tryMutter();
}

WaylandIdleSource::~WaylandIdleSource() = default;

void WaylandIdleSource::tryMutter() {
    callIdleTime(kMutterIdleMonitor, &context_, [this](std::optional<uint64_t> idleMs) {
        if (!idleMs) return tryExtIdleNotify();
        origin_ = WaylandIdleOrigin::mutterIdleMonitor;
        call_ = &kMutterIdleMonitor;
        lastIdleMs_ = idleMs;
    });
}

void WaylandIdleSource::tryExtIdleNotify() {
    protocolSource_ = connectExtIdleNotify(notifyTimeout_);
    if (!protocolSource_) return tryScreenSaver();
    origin_ = WaylandIdleOrigin::extIdleNotify;
}

void WaylandIdleSource::tryScreenSaver() {
    callIdleTime(kScreenSaver, &context_, [this](std::optional<uint64_t> idleMs) {
        if (idleMs) {
            origin_ = WaylandIdleOrigin::screenSaver;
            call_ = &kScreenSaver;
            lastIdleMs_ = idleMs;
            return;
        }
        origin_ = WaylandIdleOrigin::none;
        if (unavailable_) {
            unavailable_(
                "the compositor offers neither org.gnome.Mutter.IdleMonitor, nor "
                "ext-idle-notify-v1, nor org.freedesktop.ScreenSaver.GetSessionIdleTime");
        }
    });
}

std::optional<uint64_t> WaylandIdleSource::idleSeconds() {
    if (protocolSource_) return protocolSource_->idleSeconds();
    if (!call_) return std::nullopt;
    askLatest();
    if (!lastIdleMs_) return std::nullopt;
    return *lastIdleMs_ / 1000;
}

// One call at a time: a bus that answers slowly gets no pile of them.
void WaylandIdleSource::askLatest() {
    if (asking_) return;
    asking_ = true;
    callIdleTime(*call_, &context_, [this](std::optional<uint64_t> idleMs) {
        asking_ = false;
        lastIdleMs_ = idleMs;
    });
}

}  // namespace orvanta::platform
