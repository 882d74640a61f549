#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "platform/global_hotkeys.h"
#include "shell/hotkeys.h"
#include "support/process_events_until.h"

namespace orvanta::e2e {
namespace {

using orvanta::testing::processEventsUntil;

// GNOME 43's portal has no GlobalShortcuts, and a Wayland session allows no key grabs: the
// facility says so instead of leaving the keys dead.
TEST(GnomeShortcutsE2E, ThePortalOffersNoGlobalShortcutsSoTheyAreUnavailable) {
    std::optional<std::string> unavailable;
    const auto hotkeys =
        platform::installGlobalHotkeys([](const platform::Hotkey&, platform::KeyState) {},
                                       [&](const std::string& reason) { unavailable = reason; });
    ASSERT_EQ(hotkeys->registerHotkey(shell::kToggleHotkey, "Start or stop the timer"),
              std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return unavailable.has_value(); }, 10'000));
    EXPECT_THAT(*unavailable, ::testing::HasSubstr("the desktop portal has no GlobalShortcuts"));
    // The portal itself ran and answered.
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        "org.freedesktop.portal.Desktop"));
}

}  // namespace
}  // namespace orvanta::e2e
