#pragma once

// An X display connection of the platform code's own, apart from Qt's, closed with its owner.

#include <memory>
#include <string>

#include <X11/Xlib.h>

namespace orvanta::platform {

struct X11DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using X11Display = std::unique_ptr<Display, X11DisplayCloser>;

// The display named by $DISPLAY; empty when it cannot be opened.
inline X11Display openX11Display() {
    return X11Display(XOpenDisplay(nullptr));
}

inline std::string cannotOpenX11DisplayText() {
    const char* name = XDisplayName(nullptr);
    return std::string("cannot open the X display \"") + (name ? name : "") + "\"";
}

}  // namespace orvanta::platform
