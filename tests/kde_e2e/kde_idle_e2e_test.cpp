#include <gtest/gtest.h>

#include "kde_e2e/fake_keyboard.h"
#include "platform/linux/wayland_idle_source.h"
#include "support/process_events_until.h"

namespace orvanta::e2e {
namespace {

using namespace std::chrono_literals;
using orvanta::testing::processEventsUntil;
using platform::WaylandIdleOrigin;

// kwin has no Mutter IdleMonitor but offers ext_idle_notifier_v1; with no input the compositor
// says the timeout passed, the time since then counts on, and a key ends it.
TEST(KdeIdleE2E, ComesFromExtIdleNotifyFiresWithoutInputAndResumesAfterAKey) {
    std::string unavailable;
    platform::WaylandIdleSource source([&](const std::string& reason) { unavailable = reason; },
                                       1s);
    ASSERT_TRUE(processEventsUntil([&] { return source.origin() != WaylandIdleOrigin::asking; }));
    EXPECT_EQ(source.origin(), WaylandIdleOrigin::extIdleNotify);
    EXPECT_EQ(unavailable, "");

    FakeKeyboard keyboard;
    ASSERT_EQ(keyboard.error(), "");
    keyboard.tap({KEY_LEFTSHIFT});  // the first key can be lost

    ASSERT_TRUE(processEventsUntil([&] { return source.idleSeconds() >= 1u; }, 10'000));
    ASSERT_TRUE(processEventsUntil([&] { return source.idleSeconds() >= 2u; }, 10'000));
    keyboard.tap({KEY_LEFTSHIFT});
    EXPECT_TRUE(processEventsUntil([&] { return source.idleSeconds() == 0u; }));
}

}  // namespace
}  // namespace orvanta::e2e
