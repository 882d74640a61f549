#include <gtest/gtest.h>

#include "contracts/datetime.h"
#include "tracker/snapshot.h"

namespace orvanta::tracker {
namespace {

TEST(Snapshot, DateKeysFollowTheZone) {
    const int64_t justBeforeMidnightUtc = *contracts::parseDateTime("2026-12-13T23:30:00Z");
    EXPECT_EQ(dateKey(justBeforeMidnightUtc, "UTC"), "2026-12-13");
    EXPECT_EQ(dateKey(justBeforeMidnightUtc, "Europe/Berlin"), "2026-12-14");
    EXPECT_EQ(dateKey(justBeforeMidnightUtc, "America/New_York"), "2026-12-13");
}

}  // namespace
}  // namespace orvanta::tracker
