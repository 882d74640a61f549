/*
 * Checks in a GNOME Wayland session that the idle time comes from Mutter's idle monitor, grows
 * without input and returns to zero after a key press. Each wait runs the event loop, because the
 * source learns its origin only after it is created.
 */
#include <gtest/gtest.h>

#include "gnome_e2e/remote_keyboard.h"
#include "platform/idle_source.h"
#include "platform/linux/wayland_idle_source.h"
#include "support/process_events_until.h"

namespace orvanta::e2e {
namespace {

using orvanta::testing::processEventsUntil;
using platform::WaylandIdleOrigin;

TEST(GnomeIdleE2E, ComesFromTheIdleMonitorGrowsAndFallsAfterAKey) {
    std::string unavailable;
    const auto source =
        platform::createIdleSource([&](const std::string& reason) { unavailable = reason; });
    auto* wayland = dynamic_cast<platform::WaylandIdleSource*>(source.get());
    ASSERT_NE(wayland, nullptr) << "an X11 source in a Wayland session";
    ASSERT_TRUE(processEventsUntil([&] { return wayland->origin() != WaylandIdleOrigin::asking; }));
    EXPECT_EQ(wayland->origin(), WaylandIdleOrigin::mutterIdleMonitor);
    EXPECT_EQ(unavailable, "");

    RemoteKeyboard keyboard;
    ASSERT_EQ(keyboard.error(), "");
    keyboard.tap(KEY_LEFTSHIFT);  // the first key can be lost

    // Seeing at least 1 and then at least 2 shows that the time grows, and makes the later fall to
    // 0 a real change.
    ASSERT_TRUE(processEventsUntil([&] { return source->idleSeconds() >= 1u; }, 10'000));
    ASSERT_TRUE(processEventsUntil([&] { return source->idleSeconds() >= 2u; }, 10'000));
    keyboard.tap(KEY_LEFTSHIFT);
    EXPECT_TRUE(processEventsUntil([&] { return source->idleSeconds() == 0u; }));
}

}  // namespace
}  // namespace orvanta::e2e
