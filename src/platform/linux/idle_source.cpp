#include "platform/idle_source.h"

#include "platform/linux/session_type.h"
#include "platform/linux/wayland_idle_source.h"
#include "platform/platform_error.h"

// After Qt: the X headers define macros (Status, Bool, ...) that clash with Qt's names.
#include <X11/extensions/scrnsaver.h>

#include "platform/linux/x11_display.h"

namespace orvanta::platform {

namespace {

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

// The X server's own count of milliseconds since the last input (MIT-SCREEN-SAVER).
class ScreenSaverIdleSource : public IdleSource {
public:
    ScreenSaverIdleSource() : display_(openX11Display()) {
        int eventBase = 0;
        int errorBase = 0;
        if (!display_) {
            unreadable_ = cannotOpenX11DisplayText();
        } else if (XScreenSaverQueryExtension(display_.get(), &eventBase, &errorBase)) {
            info_.reset(XScreenSaverAllocInfo());
        } else {
            unreadable_ = "the X server has no screen-saver extension";
        }
    }

    // Why idleness cannot be read here, if it cannot.
    const Failure& unreadable() const { return unreadable_; }

    std::optional<uint64_t> idleSeconds() override {
        if (!info_ || !XScreenSaverQueryInfo(display_.get(), DefaultRootWindow(display_.get()),
                                             info_.get())) {
            return std::nullopt;
        }
        return info_->idle / 1000;
    }

private:
    X11Display display_;
    std::unique_ptr<XScreenSaverInfo, XFreeDeleter> info_;
    Failure unreadable_;
};

}  // namespace

std::unique_ptr<IdleSource> createIdleSource(IdleUnavailable unavailable) {
    if (isWaylandSession()) return std::make_unique<WaylandIdleSource>(std::move(unavailable));
    auto source = std::make_unique<ScreenSaverIdleSource>();
    if (source->unreadable() && unavailable) unavailable(*source->unreadable());
    return source;
}

}  // namespace orvanta::platform
