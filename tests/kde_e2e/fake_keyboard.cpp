/*
 * Sends key events to the compositor over a separate Wayland connection. The constructor connects,
 * lets onGlobal bind the fake input into fakeInput_, and then authenticates; a step that fails
 * leaves its reason in error_. tap does nothing without a bound fake input.
 */
#include "kde_e2e/fake_keyboard.h"

#include <cstring>
#include <iterator>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"

namespace orvanta::e2e {

namespace {

// keyboard_key came with version 4.
constexpr uint32_t kKeyboardVersion = 4;
constexpr uint32_t kReleased = 0;
constexpr uint32_t kPressed = 1;

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
    auto& fakeInput = *static_cast<org_kde_kwin_fake_input**>(data);
    if (fakeInput || std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0) return;
    // An older global is passed over, so fakeInput_ stays null and the constructor reports it as
    // missing: version 3 is skipped, version 5 is bound as 4.
    if (version < kKeyboardVersion) return;
    fakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kKeyboardVersion));
}

// libwayland aborts on an event whose handler is null, so the listener needs this one even though
// it does nothing.
void onGlobalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemoved};

}  // namespace

FakeKeyboard::FakeKeyboard() : display_(wl_display_connect(nullptr)) {
    if (!display_) {
        error_ = "no Wayland compositor to connect to";
        return;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, &fakeInput_);
    // The globals are announced only while events are dispatched: this round trip runs onGlobal
    // before fakeInput_ is tested.
    if (wl_display_roundtrip(display_) < 0 || !fakeInput_) {
        error_ = "the compositor offers no org_kde_kwin_fake_input with a keyboard";
        return;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput_, "Orvanta tests", "typing test keys");
    if (wl_display_roundtrip(display_) < 0) error_ = "the compositor dropped the connection";
}

FakeKeyboard::~FakeKeyboard() {
    // Proxies must go before the connection they belong to; the null checks cover a constructor
    // that returned early.
    if (fakeInput_) org_kde_kwin_fake_input_destroy(fakeInput_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
}

void FakeKeyboard::tap(std::initializer_list<unsigned> keycodes) {
    if (!fakeInput_) return;
    for (const unsigned key : keycodes) {
        org_kde_kwin_fake_input_keyboard_key(fakeInput_, key, kPressed);
    }
    for (auto key = std::rbegin(keycodes); key != std::rend(keycodes); ++key) {
        org_kde_kwin_fake_input_keyboard_key(fakeInput_, *key, kReleased);
    }
    // The compositor handles requests in order: its answer to the round trip comes after them.
    wl_display_roundtrip(display_);
}

}  // namespace orvanta::e2e
