#pragma once

// Global hotkeys in a Wayland session, where no program may grab keys: the desktop portal's
// org.freedesktop.portal.GlobalShortcuts binds them for the program and says when they are
// pressed. Nothing waits for the bus: the hotkeys registered while the program starts are bound
// together once the event loop runs, and the portal's answers come as signals.

#include <memory>

#include "platform/global_hotkeys.h"

namespace orvanta::platform {

std::unique_ptr<GlobalHotkeys> installPortalHotkeys(HotkeyHandler handler,
                                                    HotkeysUnavailable unavailable);

}  // namespace orvanta::platform
