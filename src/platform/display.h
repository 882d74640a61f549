#pragma once

// Whether the program can reach the desktop's display before it starts its windows: X11 on
// Linux (also in a Wayland session, through XWayland). Windows always has its desktop.

#include "platform/platform_error.h"

namespace orvanta::platform {

Failure checkDisplay();

}  // namespace orvanta::platform
