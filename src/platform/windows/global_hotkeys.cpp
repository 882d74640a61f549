#include "platform/global_hotkeys.h"

#include <vector>

#include "platform/windows/win32.h"

namespace orvanta::platform {

namespace {

const wchar_t* const kWindowClass = L"OrvantaHotkeys";

// The set-1 scan code of the key's place on the keyboard.
UINT scanCode(PhysicalKey key) {
    switch (key) {
        case PhysicalKey::KeyB:
            return 0x30;
        case PhysicalKey::KeyS:
            return 0x1F;
    }
    return 0;
}

UINT win32Modifiers(uint8_t modifiers) {
    return ((modifiers & kControl) ? MOD_CONTROL : 0) | ((modifiers & kAlt) ? MOD_ALT : 0) |
           ((modifiers & kShift) ? MOD_SHIFT : 0);
}

// WM_HOTKEY goes to a message-only window of the thread that installed the facility; the
// thread's event loop dispatches it.
class Win32GlobalHotkeys : public GlobalHotkeys {
public:
    explicit Win32GlobalHotkeys(HotkeyHandler handler) : handler_(std::move(handler)) {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Win32GlobalHotkeys::windowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            throw PlatformError("hotkey window class: " + systemErrorText(GetLastError()));
        }
        window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
        if (!window_) throw PlatformError("hotkey window: " + systemErrorText(GetLastError()));
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~Win32GlobalHotkeys() override {
        for (size_t i = 0; i < hotkeys_.size(); ++i) UnregisterHotKey(window_, idOf(i));
        DestroyWindow(window_);
    }

    Failure registerHotkey(const Hotkey& hotkey, const std::string&) override {
        const UINT virtualKey = MapVirtualKeyW(scanCode(hotkey.key), MAPVK_VSC_TO_VK);
        if (virtualKey == 0) return hotkeyText(hotkey) + ": the keyboard has no such key";
        const UINT modifiers = win32Modifiers(hotkey.modifiers) | MOD_NOREPEAT;
        if (!RegisterHotKey(window_, idOf(hotkeys_.size()), modifiers, virtualKey)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
                return hotkeyText(hotkey) + " is held by another program";
            }
            return hotkeyText(hotkey) + ": " + systemErrorText(error);
        }
        hotkeys_.push_back(hotkey);
        return std::nullopt;
    }

private:
    static int idOf(size_t index) { return static_cast<int>(index) + 1; }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_HOTKEY) {
            auto* self =
                reinterpret_cast<Win32GlobalHotkeys*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            const size_t index = static_cast<size_t>(wParam) - 1;
            // Windows reports presses only; MOD_NOREPEAT keeps a held key to one.
            if (self && index < self->hotkeys_.size()) {
                self->handler_(self->hotkeys_[index], KeyState::pressed);
            }
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HotkeyHandler handler_;
    HWND window_ = nullptr;
    std::vector<Hotkey> hotkeys_;
};

}  // namespace

// Each hotkey that cannot be registered says so itself.
std::unique_ptr<GlobalHotkeys> installGlobalHotkeys(HotkeyHandler handler, HotkeysUnavailable) {
    return std::make_unique<Win32GlobalHotkeys>(std::move(handler));
}

}  // namespace orvanta::platform
