#include <gtest/gtest.h>

#include "contracts/datetime.h"

using namespace orvanta::contracts;

TEST(DateTime, ParsesTheGrammar) {
    struct Case {
        const char* text;
        int64_t ms;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00.5Z", 500},
        {"1970-01-01T00:00:00.123999Z", 123},  // read to the millisecond, not rounded
        {"1970-01-01T05:30:00+05:30", 0},
        {"1970-01-01T00:00:00-00:01", 60000},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2024-02-29T12:00:00Z", 1709208000000},
        {"2026-12-01T09:30:00.000Z", 1796117400000},
        {"0000-01-01T00:00:00Z", -62167219200000},
        {"9999-12-31T23:59:59.999Z", 253402300799999},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDateTime(c.text), c.ms) << c.text;
}

TEST(DateTime, RefusesWhatTheGrammarDoesNotAllow) {
    for (const char* bad : {"",
                            "2026-12-01",
                            "2026-12-01T09:30Z",
                            "2026-12-01T09:30:00",
                            "2026-12-01 09:30:00Z",
                            "2026-12-01t09:30:00Z",
                            "2026-12-01T09:30:00z",
                            "2026-12-01T09:30:00.Z",
                            "2026-12-01T09:30:00+0530",
                            "2026-12-01T09:30:00+05",
                            "2026-12-01T24:00:00Z",
                            "2026-12-01T09:60:00Z",
                            "2026-12-01T09:30:60Z",
                            "2025-02-29T00:00:00Z",
                            "2026-13-01T00:00:00Z",
                            "2026-00-01T00:00:00Z",
                            "2026-04-31T00:00:00Z",
                            "+2026-12-01T09:30:00Z",
                            "2026-12-01T09:30:00Z ",
                            "2026-12-01T09:30:00+24:00",
                            "2026-12-01T09:30:00+05:60",
                            "2026-1-01T09:30:00Z"}) {
        EXPECT_EQ(parseDateTime(bad), std::nullopt) << bad;
    }
}

TEST(DateTime, FormatsUtcWithMilliseconds) {
    EXPECT_EQ(formatUtc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(formatUtc(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(formatUtc(1796117400123), "2026-12-01T09:30:00.123Z");
    EXPECT_EQ(formatUtc(-62167219200001), "-000001-12-31T23:59:59.999Z");
    EXPECT_EQ(formatUtc(253402300800000), "+010000-01-01T00:00:00.000Z");
}

TEST(DateTime, CalendarDatesAndClockTimes) {
    EXPECT_TRUE(isCalendarDate("2024-02-29"));
    EXPECT_FALSE(isCalendarDate("2025-02-29"));
    EXPECT_FALSE(isCalendarDate("2024-02-29T00:00:00Z"));
    EXPECT_TRUE(isClockTime("00:00"));
    EXPECT_TRUE(isClockTime("23:59"));
    EXPECT_FALSE(isClockTime("24:00"));
    EXPECT_FALSE(isClockTime("9:30"));
}
