#include <gtest/gtest.h>

#include "platform/global_hotkeys.h"
#include "win32_test_support.h"

namespace orvanta::platform {
namespace {

constexpr Hotkey kToggle{kControl | kAlt | kShift, PhysicalKey::KeyS};
constexpr Hotkey kShow{kControl | kAlt | kShift, PhysicalKey::KeyB};

void ignore(const Hotkey&, KeyState) {}

TEST(GlobalHotkeys, KeysHeldElsewhereFailAsHeldUntilReleased) {
    auto first = installGlobalHotkeys(ignore);
    auto second = installGlobalHotkeys(ignore);
    EXPECT_EQ(first->registerHotkey(kToggle, "test"), std::nullopt);
    EXPECT_EQ(second->registerHotkey(kToggle, "test"),
              "Ctrl+Alt+Shift+S is held by another program");
    // Other keys, or the same key with other modifiers, are other hotkeys.
    EXPECT_EQ(second->registerHotkey(kShow, "test"), std::nullopt);
    EXPECT_EQ(second->registerHotkey({kControl | kAlt, PhysicalKey::KeyS}, "test"), std::nullopt);
    first.reset();
    EXPECT_EQ(second->registerHotkey(kToggle, "test"), std::nullopt);
}

// Keys through the system's input queue, as from a keyboard.
void type(const std::vector<std::pair<UINT, bool>>& keys) {
    std::vector<INPUT> inputs;
    for (const auto& [virtualKey, down] : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = static_cast<WORD>(virtualKey);
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
              inputs.size());
}

void dispatchPostedMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Each press of the keys, through the system's input queue, dispatches one WM_HOTKEY. (Wine 8
// ignores MOD_NOREPEAT and would report the keyboard's auto-repeat as more presses, so repeats
// are not sent here.)
TEST(GlobalHotkeys, EachPressOfTheKeysArrivesOnce) {
    std::vector<Hotkey> presses;
    auto hotkeys = installGlobalHotkeys([&](const Hotkey& hotkey, KeyState state) {
        EXPECT_EQ(state, KeyState::pressed);
        presses.push_back(hotkey);
    });
    ASSERT_EQ(hotkeys->registerHotkey(kToggle, "test"), std::nullopt);
    ASSERT_EQ(hotkeys->registerHotkey(kShow, "test"), std::nullopt);
    const UINT keyS = MapVirtualKeyW(0x1F, MAPVK_VSC_TO_VK);
    const UINT keyB = MapVirtualKeyW(0x30, MAPVK_VSC_TO_VK);

    type({{VK_CONTROL, true},
          {VK_MENU, true},
          {VK_SHIFT, true},
          {keyS, true},
          {keyS, false},
          {keyB, true},
          {keyB, false},
          {keyS, true},
          {keyS, false},
          {VK_SHIFT, false},
          {VK_MENU, false},
          {VK_CONTROL, false}});
    dispatchPostedMessages();
    EXPECT_EQ(presses, (std::vector<Hotkey>{kToggle, kShow, kToggle}));

    // Without all its modifiers the key is no hotkey.
    type({{VK_CONTROL, true},
          {VK_MENU, true},
          {keyS, true},
          {keyS, false},
          {VK_MENU, false},
          {VK_CONTROL, false}});
    dispatchPostedMessages();
    EXPECT_EQ(presses.size(), 3u);
}

}  // namespace
}  // namespace orvanta::platform
