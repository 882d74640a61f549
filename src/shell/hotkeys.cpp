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
    const std::pair<platform::Hotkey, std::string> hotkeys[] = {
        {kToggleHotkey, "Start or stop the timer"},
        {kShowHotkey, "Show Orvanta"},
    };
    for (const auto& [hotkey, description] : hotkeys) {
        if (platform::Failure failure = facility.registerHotkey(hotkey, description)) {
            writeDiagnostic(kShortcutNotRegistered, *failure);
        }
    }
}

}  // namespace orvanta::shell
