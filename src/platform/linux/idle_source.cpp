#include "platform/idle_source.h"

#include <QGuiApplication>

#include <X11/extensions/scrnsaver.h>

#include "platform/linux/x11_display.h"

namespace orvanta::platform {

namespace {

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

// The X connection of the Qt application on X11; none without one (a program with no GUI, or
// another windowing system).
Display* qtDisplay() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// The X server's own count of milliseconds since the last input (MIT-SCREEN-SAVER). The query
// is a request and its reply, made on Qt's connection where there is one: a connection of its
// own would cost its buffers for one question every few seconds.
class ScreenSaverIdleSource : public IdleSource {
public:
    ScreenSaverIdleSource() : display_(qtDisplay()) {
        if (!display_) {
            own_ = openX11Display();
            display_ = own_.get();
        }
        int eventBase = 0;
        int errorBase = 0;
        if (display_ && XScreenSaverQueryExtension(display_, &eventBase, &errorBase)) {
            info_.reset(XScreenSaverAllocInfo());
        }
    }

    std::optional<uint64_t> idleSeconds() override {
        if (!info_ || !XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_.get())) {
            return std::nullopt;
        }
        return info_->idle / 1000;
    }

private:
    X11Display own_;
    Display* display_ = nullptr;
    std::unique_ptr<XScreenSaverInfo, XFreeDeleter> info_;
};

}  // namespace

std::unique_ptr<IdleSource> createIdleSource() {
    return std::make_unique<ScreenSaverIdleSource>();
}

}  // namespace orvanta::platform
