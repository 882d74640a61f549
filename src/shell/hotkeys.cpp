#include "shell/hotkeys.h"

#include "shell/diagnostics.h"

namespace orvanta::shell {

void handleHotkey(const platform::Hotkey& hotkey, platform::KeyState state,
                  const HotkeyActions& actions) {
    if (state == platform::KeyState::released) return;
    if (hotkey == kToggleHotkey) {
        actions.toggle();
    } else if (hotkey == kShowHotkey) {
        actions.showMainWindow();
    }
}

void registerHotkeys(platform::GlobalHotkeys& facility) {
    for (const platform::Hotkey& hotkey : {kToggleHotkey, kShowHotkey}) {
        if (platform::Failure failure = facility.registerHotkey(hotkey)) {
            writeDiagnostic(kShortcutNotRegistered, *failure);
        }
    }
}

}  // namespace orvanta::shell
