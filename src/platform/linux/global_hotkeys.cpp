#include "platform/global_hotkeys.h"

#include <cstring>
#include <vector>

#include <QSocketNotifier>
#include <QTimer>

// After Qt: the X headers define macros (KeyPress, None, ...) that clash with Qt's names.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/linux/x11_display.h"

namespace orvanta::platform {

namespace {

// The error code of the last failed request while grabbing; Xlib reports errors through a
// process-wide handler, so it is swapped in only around a grab.
int lastGrabError = 0;

int recordGrabError(Display*, XErrorEvent* event) {
    lastGrabError = event->error_code;
    return 0;
}

const char* xkbKeyName(PhysicalKey key) {
    switch (key) {
        case PhysicalKey::KeyB:
            return "AB05";
        case PhysicalKey::KeyS:
            return "AC02";
    }
    return "";
}

// The X key code at the key's place on the keyboard; 0 when the keyboard has no such key.
unsigned keycodeAt(Display* display, PhysicalKey key) {
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard) return 0;
    unsigned found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            if (std::strncmp(keyboard->names->keys[code].name, xkbKeyName(key), XkbKeyNameLength) ==
                0) {
                found = static_cast<unsigned>(code);
                break;
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

// The modifier bit that Num Lock sets, which differs between keyboard maps.
unsigned numLockMask(Display* display) {
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    for (int modifier = 0; map && numLock && modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == numLock) {
                mask = 1u << modifier;
            }
        }
    }
    if (map) XFreeModifiermap(map);
    return mask;
}

unsigned x11Modifiers(uint8_t modifiers) {
    return ((modifiers & kControl) ? ControlMask : 0) | ((modifiers & kAlt) ? Mod1Mask : 0) |
           ((modifiers & kShift) ? ShiftMask : 0);
}

class X11GlobalHotkeys : public GlobalHotkeys {
public:
    explicit X11GlobalHotkeys(HotkeyHandler handler)
        : display_(openX11Display()), handler_(std::move(handler)) {
        if (!display_) throw PlatformError(cannotOpenX11DisplayText());
        // Held keys then repeat as presses alone, without a release between them.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_.get(), True, &supported);
        numLockMask_ = numLockMask(display_.get());
        events_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_.get()),
                                                    QSocketNotifier::Read);
        QObject::connect(events_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    }

    // Closing the display releases the grabs.

    Failure registerHotkey(const Hotkey& hotkey) override {
        Display* display = display_.get();
        const unsigned keycode = keycodeAt(display, hotkey.key);
        if (keycode == 0) return hotkeyText(hotkey) + ": the keyboard has no such key";
        const Window root = DefaultRootWindow(display);
        const unsigned modifiers = x11Modifiers(hotkey.modifiers);
        // The same combination with Caps Lock and Num Lock on, in every mix.
        const unsigned lockMixes[] = {0, LockMask, numLockMask_, LockMask | numLockMask_};

        XSync(display, False);
        lastGrabError = 0;
        XErrorHandler previous = XSetErrorHandler(recordGrabError);
        for (unsigned locks : lockMixes) {
            XGrabKey(display, static_cast<int>(keycode), modifiers | locks, root, False,
                     GrabModeAsync, GrabModeAsync);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
        const int error = lastGrabError;
        // Events read while waiting for the server stay queued where the notifier cannot see.
        QTimer::singleShot(0, events_.get(), [this] { readEvents(); });

        if (error != 0) {
            for (unsigned locks : lockMixes) {
                XUngrabKey(display, static_cast<int>(keycode), modifiers | locks, root);
            }
            XFlush(display);
            if (error == BadAccess) return hotkeyText(hotkey) + " is held by another program";
            char text[256] = {};
            XGetErrorText(display, error, text, sizeof text);
            return hotkeyText(hotkey) + ": " + text;
        }
        grabs_.push_back({hotkey, keycode, modifiers, false});
        return std::nullopt;
    }

private:
    struct Grab {
        Hotkey hotkey;
        unsigned keycode = 0;
        unsigned modifiers = 0;
        bool down = false;
    };

    void readEvents() {
        Display* display = display_.get();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress || event.type == KeyRelease) onKey(event.xkey);
        }
    }

    void onKey(const XKeyEvent& key) {
        const unsigned modifiers =
            key.state &
            (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
            ~numLockMask_;
        for (Grab& grab : grabs_) {
            if (grab.keycode != key.keycode) continue;
            if (key.type == KeyPress && grab.modifiers == modifiers && !grab.down) {
                grab.down = true;
                handler_(grab.hotkey, KeyState::pressed);
            } else if (key.type == KeyRelease && grab.down) {
                grab.down = false;
                handler_(grab.hotkey, KeyState::released);
            }
        }
    }

    X11Display display_;
    HotkeyHandler handler_;
    unsigned numLockMask_ = 0;
    std::unique_ptr<QSocketNotifier> events_;
    std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> installGlobalHotkeys(HotkeyHandler handler) {
    return std::make_unique<X11GlobalHotkeys>(std::move(handler));
}

}  // namespace orvanta::platform
