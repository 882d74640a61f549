#pragma once

// The two fixed global hotkeys: Ctrl+Alt+Shift+S toggles the timer ("ov://action" "toggle"),
// Ctrl+Alt+Shift+B brings the window forward. The UI layer cannot change them.

#include <functional>
#include <memory>

#include "platform/global_hotkeys.h"

namespace orvanta::shell {

inline constexpr platform::Hotkey kToggleHotkey{
    platform::kControl | platform::kAlt | platform::kShift, platform::PhysicalKey::KeyS};
inline constexpr platform::Hotkey kShowHotkey{
    platform::kControl | platform::kAlt | platform::kShift, platform::PhysicalKey::KeyB};

struct HotkeyActions {
    std::function<void()> toggle;
    std::function<void()> showMainWindow;
};

// Acts once, on the press; letting go does nothing.
void handleHotkey(const platform::Hotkey& hotkey, platform::KeyState state,
                  const HotkeyActions& actions);

// Registers the toggle hotkey, then the show hotkey, with what they do; one that cannot be
// registered is reported on standard error and skipped.
void registerHotkeys(platform::GlobalHotkeys& facility);

}  // namespace orvanta::shell
