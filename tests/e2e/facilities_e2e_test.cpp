/*
 * Runs the idle source, the global hotkeys and the D-Bus notifier against the test desktop, with
 * xdotool supplying the input and FakeNotifications answering as the notification server. The idle
 * test calls check() itself once the source reads as expected. Hotkey states and notifications
 * come in while Qt events are processed, so those tests wait with processEventsUntil instead of
 * waitUntil.
 */
#include <gtest/gtest.h>

#include "e2e/fake_notifications.h"
#include "e2e/shell_process.h"
#include "e2e/waiting.h"
#include "platform/global_hotkeys.h"
#include "platform/idle_source.h"
#include "platform/linux/dbus_notifier.h"
#include "shell/idle_watch.h"
#include "support/process_events_until.h"
#include "support/qt_printers.h"

namespace orvanta::e2e {
namespace {

using orvanta::testing::processEventsUntil;

// The X server's idleness on the test display; the checks are driven by hand.
TEST(IdleWatchE2E, ThresholdOneReportsIdleThenActiveAfterTheMouseMoves) {
    const auto source = platform::createIdleSource();
    shell::IdleWatch watch;
    watch.setThreshold(1);
    QStringList events;
    shell::IdlePoller poller(watch, *source, [&](const QString& state) { events.append(state); });

    // A missing reading counts as 0 here, so it keeps the wait going instead of passing for
    // idleness.
    ASSERT_TRUE(waitUntil([&] { return source->idleSeconds().value_or(0) >= 1; }));
    poller.check();
    EXPECT_EQ(events, QStringList{"idle"});

    // Two moves, because a pointer already at 300,300 would not move with the first one alone.
    xdotool({"mousemove", "300", "300", "mousemove", "310", "310"});
    // An empty reading does not equal 0u, so this wait ends only on a real reading of zero.
    ASSERT_TRUE(waitUntil([&] { return source->idleSeconds() == 0u; }));
    poller.check();
    EXPECT_EQ(events, (QStringList{"idle", "active"}));
}

// This test program has no GUI application: the facility reads a connection of its own, as it
// does in a session where Qt has no X11 connection. (The shell's tests cover Qt's connection.)
TEST(GlobalHotkeysE2E, WithoutQtsConnectionAPressArrivesAndASecondGrabIsRefused) {
    const platform::Hotkey toggle{platform::kControl | platform::kAlt | platform::kShift,
                                  platform::PhysicalKey::KeyS};
    // Declared before the hotkeys so that it outlives the callback, which holds it by reference.
    std::vector<platform::KeyState> states;
    const auto hotkeys = platform::installGlobalHotkeys(
        [&](const platform::Hotkey& hotkey, platform::KeyState state) {
            if (hotkey == toggle) states.push_back(state);
        });
    ASSERT_EQ(hotkeys->registerHotkey(toggle, "test"), std::nullopt);

    // X key grabs belong to a client connection, so this second installation is refused like
    // another program although it lives in the same process. The first one keeps its grab and
    // still gets the press below.
    const auto other =
        platform::installGlobalHotkeys([](const platform::Hotkey&, platform::KeyState) {});
    EXPECT_EQ(other->registerHotkey(toggle, "test"), "Ctrl+Alt+Shift+S is held by another program");

    xdotool({"key", "ctrl+alt+shift+s"});
    // One stroke gives two states, the press and then the release.
    ASSERT_TRUE(processEventsUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states, (std::vector{platform::KeyState::pressed, platform::KeyState::released}));
}

TEST(NotificationsE2E, ReachTheSessionBusTitledAndWithTheirBody) {
    FakeNotifications server({"body"});
    ASSERT_TRUE(server.registered());
    const auto notifier = platform::createDBusNotifier("Orvanta");
    notifier->show("Orvanta", "Timer started.");
    // The server object lives in this thread, so its Notify slot runs while events are processed
    // here.
    ASSERT_TRUE(processEventsUntil([&] { return !server.received().isEmpty(); }));
    EXPECT_EQ(server.received()[0].appName, "Orvanta");
    EXPECT_EQ(server.received()[0].summary, "Orvanta");
    EXPECT_EQ(server.received()[0].body, "Timer started.");
}

TEST(NotificationsE2E, BodiesStayPlainTextOnServersThatReadMarkup) {
    FakeNotifications server({"body", "body-markup"});
    ASSERT_TRUE(server.registered());
    const auto notifier = platform::createDBusNotifier("Orvanta");
    // The ampersand and the angle brackets are each escaped once: & becomes &amp; and <b> becomes
    // &lt;b&gt;. The second body has nothing to escape and must arrive unchanged.
    notifier->show("Orvanta", "Tom & <b>Jerry</b>");
    notifier->show("Orvanta", "Timer stopped.");
    ASSERT_TRUE(processEventsUntil([&] { return server.received().size() == 2; }));
    EXPECT_EQ(server.received()[0].body, "Tom &amp; &lt;b&gt;Jerry&lt;/b&gt;");
    EXPECT_EQ(server.received()[1].body, "Timer stopped.");
}

}  // namespace
}  // namespace orvanta::e2e
