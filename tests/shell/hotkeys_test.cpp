/*
 * Checks the program's two global shortcuts and its start-up argument without touching a real
 * desktop. Handling is tested by passing key events straight to handleHotkey, registration through
 * a fake facility that records requests and can refuse one. Log lines are captured, since a
 * refused shortcut shows up there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/hotkeys.h"
#include "shell/shell.h"
#include "support/captured_log.h"
#include "support/qt_printers.h"

namespace orvanta::shell {
namespace {

using platform::KeyState;

// Five events leave two entries: both releases are ignored, and so is the press of Ctrl+Shift+S,
// which matches neither shortcut.
TEST(HotkeyHandler, ActsOnPressesOnly) {
    std::vector<std::string> done;
    const HotkeyActions actions{[&] { done.push_back("toggle"); }, [&] { done.push_back("show"); }};
    const platform::Hotkey ctrlShiftS{platform::kControl | platform::kShift,
                                      platform::PhysicalKey::KeyS};
    handleHotkey(kToggleHotkey, KeyState::pressed, actions);
    handleHotkey(kToggleHotkey, KeyState::released, actions);
    handleHotkey(kShowHotkey, KeyState::pressed, actions);
    handleHotkey(kShowHotkey, KeyState::released, actions);
    handleHotkey(ctrlShiftS, KeyState::pressed, actions);
    EXPECT_EQ(done, (std::vector<std::string>{"toggle", "show"}));
}

// Notes each request before deciding on it, so a refused shortcut is listed too. A returned text
// is the reason for a failure; nullopt means registered.
class FakeHotkeys : public platform::GlobalHotkeys {
public:
    platform::Failure registerHotkey(const platform::Hotkey& hotkey,
                                     const std::string& description) override {
        described.push_back(description);
        registered.push_back(platform::hotkeyText(hotkey));
        if (hotkey == held) return platform::hotkeyText(hotkey) + " is held by another program";
        return std::nullopt;
    }
    std::vector<std::string> registered;
    std::vector<std::string> described;
    platform::Hotkey held;
};

TEST(RegisterHotkeys, ReportsAHeldHotkeyAndGoesOnWithTheNext) {
    FakeHotkeys facility;
    facility.held = kToggleHotkey;
    // Captures from before the call, as the refusal is reported only through the log.
    const orvanta::testing::CapturedLog log;
    registerHotkeys(facility);
    EXPECT_EQ(log.lines(), QStringList{"orvanta.shell: global shortcut not registered: "
                                       "Ctrl+Alt+Shift+S is held by another program"});
    // Both shortcuts appear, in order: the refusal of the first did not stop the second from being
    // requested.
    EXPECT_EQ(facility.registered,
              (std::vector<std::string>{"Ctrl+Alt+Shift+S", "Ctrl+Alt+Shift+B"}));
    EXPECT_EQ(facility.described,
              (std::vector<std::string>{"Start or stop the timer", "Show Orvanta"}));
}

TEST(StartsMinimized, OnlyForTheExactArgumentAnywhere) {
    const auto minimized = [](QStringList arguments) {
        // The program's path goes in front, as in a real argument list, so the empty case still
        // has one element.
        return startsMinimized(QStringList{QStringLiteral("/opt/orvanta")} + arguments);
    };
    EXPECT_TRUE(minimized({QStringLiteral("--minimized")}));
    EXPECT_TRUE(minimized({QStringLiteral("orvanta://link"), QStringLiteral("--minimized")}));
    EXPECT_FALSE(minimized({}));
    // Letter case, an added value and a single dash each make it a different argument.
    EXPECT_FALSE(minimized({QStringLiteral("--Minimized")}));
    EXPECT_FALSE(minimized({QStringLiteral("--minimized=true")}));
    EXPECT_FALSE(minimized({QStringLiteral("-minimized")}));
}

}  // namespace
}  // namespace orvanta::shell
