#include "platform/idle_source.h"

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
        if (display_ && XScreenSaverQueryExtension(display_.get(), &eventBase, &errorBase)) {
            info_.reset(XScreenSaverAllocInfo());
        }
    }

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
};

}  // namespace

std::unique_ptr<IdleSource> createIdleSource() {
    return std::make_unique<ScreenSaverIdleSource>();
}

}  // namespace orvanta::platform
