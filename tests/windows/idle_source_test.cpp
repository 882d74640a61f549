#include <gtest/gtest.h>

#include "platform/idle_source.h"
#include "win32_test_support.h"

namespace orvanta::platform {
namespace {

// GetTickCount and LASTINPUTINFO::dwTime are DWORDs that wrap about every 49.7 days.
TEST(IdleSource, TickDifferenceIsTakenModulo2To32) {
    const struct {
        DWORD now, lastInput;
        uint64_t seconds;
    } cases[] = {
        {5'000, 2'000, 3},
        {302'999, 0, 302},
        {1'500, 4'294'967'000u, 1},      // wrapped: 296 ms before the wrap, 1500 after
        {0, 4'294'966'296u, 1},          // exactly at the wrap
        {4'294'967'295u, 0, 4'294'967},  // the longest idle time the ticks can tell
        {7, 7, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idleSecondsBetweenTicks(c.now, c.lastInput), c.seconds)
            << c.now << " - " << c.lastInput;
    }
}

TEST(IdleSource, CountsFromTheLastInputEvent) {
    const auto idle = createIdleSource();
    const DWORD before = GetTickCount();
    INPUT move{};
    move.type = INPUT_MOUSE;
    move.mi.dx = 1;
    move.mi.dwFlags = MOUSEEVENTF_MOVE;
    ASSERT_EQ(SendInput(1, &move, sizeof move), 1u);
    const std::optional<uint64_t> seconds = idle->idleSeconds();
    LASTINPUTINFO lastInput{};
    lastInput.cbSize = sizeof lastInput;
    ASSERT_TRUE(GetLastInputInfo(&lastInput));
    const DWORD after = GetTickCount();

    // The input came after `before`, the reading before `after`.
    EXPECT_LE(lastInput.dwTime - before, after - before);
    ASSERT_TRUE(seconds);
    EXPECT_LE(*seconds, idleSecondsBetweenTicks(after, before));
}

}  // namespace
}  // namespace orvanta::platform
