#include "platform/display.h"

#include "platform/linux/x11_display.h"

namespace orvanta::platform {

Failure checkDisplay() {
    if (openX11Display()) return std::nullopt;
    return cannotOpenX11DisplayText();
}

}  // namespace orvanta::platform
