#pragma once

// Keys typed through kwin's org_kde_kwin_fake_input, as an input-sharing client types them; kwin
// offers it to any client when started with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. It keeps a
// Wayland connection of its own, apart from the program's.

#include <linux/input-event-codes.h>

#include <initializer_list>
#include <string>

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

namespace orvanta::e2e {

class FakeKeyboard {
public:
    FakeKeyboard();
    ~FakeKeyboard();
    FakeKeyboard(const FakeKeyboard&) = delete;
    FakeKeyboard& operator=(const FakeKeyboard&) = delete;

    // Empty when kwin accepted the client; else what is missing.
    const std::string& error() const { return error_; }

    // Presses the keys in order, by their evdev codes (KEY_...), and lets go of them in reverse,
    // as a hand plays a combination; returns once kwin has handled them.
    void tap(std::initializer_list<unsigned> keycodes);

private:
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    std::string error_;
};

}  // namespace orvanta::e2e
