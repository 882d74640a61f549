/*
 * Checks that idle seconds from two millisecond tick counts round down and survive the 32-bit
 * wrap.
 */
#include <gtest/gtest.h>

#include "platform/idle_source.h"

namespace orvanta::platform {
namespace {

TEST(IdleTicks, DifferenceStaysRightAcrossTheWrapOfTheTickCount) {
    EXPECT_EQ(idleSecondsBetweenTicks(5'000, 2'000), 3u);
    // 296 ms up to 2^32 and 1,500 after it make 1,796 ms, so 1 s.
    EXPECT_EQ(idleSecondsBetweenTicks(1'500, 4'294'967'000u), 1u);  // wrapped
    EXPECT_EQ(idleSecondsBetweenTicks(302'999, 0), 302u);
}

}  // namespace
}  // namespace orvanta::platform
