#pragma once

// System-wide hotkeys (Linux: XGrabKey on the root window; Windows: RegisterHotKey). A hotkey
// has exactly its modifiers, lock keys aside, and holding it down gives one press.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform_error.h"

namespace orvanta::platform {

enum Modifier : uint8_t { kControl = 1, kAlt = 2, kShift = 4 };

// Keys by their place on the keyboard (the W3C key codes), whatever the layout prints on them.
enum class PhysicalKey : uint8_t { KeyB, KeyS };

struct Hotkey {
    uint8_t modifiers = 0;
    PhysicalKey key = PhysicalKey::KeyS;

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// "Ctrl+Alt+Shift+S"
inline std::string hotkeyText(const Hotkey& hotkey) {
    std::string text;
    if (hotkey.modifiers & kControl) text += "Ctrl+";
    if (hotkey.modifiers & kAlt) text += "Alt+";
    if (hotkey.modifiers & kShift) text += "Shift+";
    return text + (hotkey.key == PhysicalKey::KeyS ? "S" : "B");
}

enum class KeyState { pressed, released };

using HotkeyHandler = std::function<void(const Hotkey&, KeyState)>;

class GlobalHotkeys {
public:
    virtual ~GlobalHotkeys() = default;
    // Fails when another program holds the combination.
    virtual Failure registerHotkey(const Hotkey& hotkey) = 0;
};

// The handler runs on the thread that installed the facility, from its event loop.
// Throws PlatformError when the facility cannot be installed.
std::unique_ptr<GlobalHotkeys> installGlobalHotkeys(HotkeyHandler handler);

}  // namespace orvanta::platform
