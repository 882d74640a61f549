#include "platform/global_hotkeys.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/linux/portal_global_hotkeys.h"
#include "platform/linux/session_type.h"

// After Qt: the X headers define macros (KeyPress, None, ...) that clash with Qt's names.
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include "platform/linux/x11_display.h"

namespace orvanta::platform {

namespace {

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

// Grabs are requests on an X connection and presses are its events. The connection is Qt's
// when the application has one: its events then come through Qt's event filter, and a second
// connection would only cost its buffers. Without one (no GUI, another windowing system) the
// facility opens its own and reads it when its socket has something.
class X11GlobalHotkeys : public GlobalHotkeys, public QAbstractNativeEventFilter {
public:
    explicit X11GlobalHotkeys(HotkeyHandler handler) : handler_(std::move(handler)) {
        auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11) {
            display_ = x11->display();
            connection_ = x11->connection();
            QCoreApplication::instance()->installNativeEventFilter(this);
        } else {
            own_ = openX11Display();
            if (!own_) throw PlatformError(cannotOpenX11DisplayText());
            display_ = own_.get();
            connection_ = XGetXCBConnection(display_);
            XSetEventQueueOwner(display_, XCBOwnsEventQueue);
            events_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_),
                                                        QSocketNotifier::Read);
            QObject::connect(events_.get(), &QSocketNotifier::activated,
                             [this] { readOwnEvents(); });
        }
        // Held keys then repeat as presses alone, without a release between them.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        numLockMask_ = numLockMask(display_);
    }

    ~X11GlobalHotkeys() override {
        if (own_) return;  // closing the display releases the grabs
        QCoreApplication::instance()->removeNativeEventFilter(this);
        for (const Grab& grab : grabs_) ungrab(grab.keycode, grab.modifiers);
        xcb_flush(connection_);
    }

    Failure registerHotkey(const Hotkey& hotkey, const std::string&) override {
        const unsigned keycode = keycodeAt(display_, hotkey.key);
        if (keycode == 0) return hotkeyText(hotkey) + ": the keyboard has no such key";
        const unsigned modifiers = x11Modifiers(hotkey.modifiers);
        std::vector<xcb_void_cookie_t> requests;
        for (unsigned locks : lockMixes()) {
            requests.push_back(xcb_grab_key_checked(connection_, 0, DefaultRootWindow(display_),
                                                    static_cast<uint16_t>(modifiers | locks),
                                                    static_cast<xcb_keycode_t>(keycode),
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        uint8_t error = 0;
        for (const xcb_void_cookie_t request : requests) {
            if (xcb_generic_error_t* failed = xcb_request_check(connection_, request)) {
                error = failed->error_code;
                std::free(failed);
            }
        }
        // Events read while waiting for the answers stay queued where the notifier cannot see.
        if (events_) QTimer::singleShot(0, events_.get(), [this] { readOwnEvents(); });
        if (error != 0) {
            ungrab(keycode, modifiers);
            xcb_flush(connection_);
            if (error == XCB_ACCESS) return hotkeyText(hotkey) + " is held by another program";
            char text[256] = {};
            XGetErrorText(display_, error, text, sizeof text);
            return hotkeyText(hotkey) + ": " + text;
        }
        grabs_.push_back({hotkey, keycode, modifiers, false});
        return std::nullopt;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        return onEvent(*static_cast<const xcb_generic_event_t*>(message));
    }

private:
    struct Grab {
        Hotkey hotkey;
        unsigned keycode = 0;
        unsigned modifiers = 0;
        bool down = false;
    };

    // The same combination with Caps Lock and Num Lock on, in every mix.
    std::array<unsigned, 4> lockMixes() const {
        return {0, LockMask, numLockMask_, LockMask | numLockMask_};
    }

    void ungrab(unsigned keycode, unsigned modifiers) {
        for (unsigned locks : lockMixes()) {
            xcb_ungrab_key(connection_, static_cast<xcb_keycode_t>(keycode),
                           DefaultRootWindow(display_), static_cast<uint16_t>(modifiers | locks));
        }
    }

    void readOwnEvents() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            onEvent(*event);
            std::free(event);
        }
    }

    // Whether the event was a press or release of a grabbed key.
    bool onEvent(const xcb_generic_event_t& event) {
        const uint8_t type = event.response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        const unsigned modifiers =
            key.state &
            (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
            ~numLockMask_;
        bool ours = false;
        for (Grab& grab : grabs_) {
            if (grab.keycode != key.detail) continue;
            ours = true;
            if (type == XCB_KEY_PRESS && grab.modifiers == modifiers && !grab.down) {
                grab.down = true;
                handler_(grab.hotkey, KeyState::pressed);
            } else if (type == XCB_KEY_RELEASE && grab.down) {
                grab.down = false;
                handler_(grab.hotkey, KeyState::released);
            }
        }
        return ours && key.event == DefaultRootWindow(display_);
    }

    HotkeyHandler handler_;
    X11Display own_;
    Display* display_ = nullptr;
    xcb_connection_t* connection_ = nullptr;
    unsigned numLockMask_ = 0;
    std::unique_ptr<QSocketNotifier> events_;
    std::vector<Grab> grabs_;
};

}  // namespace

// Key grabs through XWayland would see only keys typed into X11 windows.
std::unique_ptr<GlobalHotkeys> installGlobalHotkeys(HotkeyHandler handler,
                                                    HotkeysUnavailable unavailable) {
    if (isWaylandSession()) return installPortalHotkeys(std::move(handler), std::move(unavailable));
    return std::make_unique<X11GlobalHotkeys>(std::move(handler));
}

}  // namespace orvanta::platform
