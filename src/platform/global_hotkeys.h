#pragma once

// System-wide hotkeys (Linux: in an X11 session XGrabKey on the root window, in a Wayland session
// the desktop portal's GlobalShortcuts; Windows: RegisterHotKey). A hotkey has exactly its
// modifiers, lock keys aside, and holding it down gives one press.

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

// The letter on the key: 'S', 'B'.
inline char keyLetter(PhysicalKey key) {
    return key == PhysicalKey::KeyS ? 'S' : 'B';
}

// "Ctrl+Alt+Shift+S"
inline std::string hotkeyText(const Hotkey& hotkey) {
    std::string text;
    if (hotkey.modifiers & kControl) text += "Ctrl+";
    if (hotkey.modifiers & kAlt) text += "Alt+";
    if (hotkey.modifiers & kShift) text += "Shift+";
    return text + keyLetter(hotkey.key);
}

enum class KeyState { pressed, released };

using HotkeyHandler = std::function<void(const Hotkey&, KeyState)>;

class GlobalHotkeys {
public:
    virtual ~GlobalHotkeys() = default;
    // Fails when another program holds the combination. The description is what the desktop
    // shows where it lists the shortcuts, where it does.
    virtual Failure registerHotkey(const Hotkey& hotkey, const std::string& description) = 0;
};

// Told once, with the reason, when no hotkey can work in this session. Where finding out needs
// the desktop's answer, that comes later, from the event loop.
using HotkeysUnavailable = std::function<void(const std::string& reason)>;

// The handlers run on the thread that installed the facility, from its event loop.
// Throws PlatformError when the facility cannot be installed.
std::unique_ptr<GlobalHotkeys> installGlobalHotkeys(HotkeyHandler handler,
                                                    HotkeysUnavailable unavailable = {});

}  // namespace orvanta::platform
