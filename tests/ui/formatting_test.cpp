#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/qt_printers.h"
#include "ui/formatting.h"

namespace orvanta::ui {
namespace {

TEST(FormatDuration, WritesWholeSecondsInEachFormat) {
    using enum DurationFormat;
    struct Case {
        double seconds;
        DurationFormat format;
        const char* expected;
    };
    const Case cases[] = {
        {0, hoursMinutes, "0:00"},
        {59, hoursMinutes, "0:00"},
        {3599, hoursMinutes, "0:59"},
        {3600, hoursMinutes, "1:00"},
        {25 * 3600 + 61, hoursMinutes, "25:01"},
        {100 * 3600, hoursMinutes, "100:00"},
        {0, hoursMinutesSeconds, "0:00:00"},
        {59, hoursMinutesSeconds, "0:00:59"},
        {59.9, hoursMinutesSeconds, "0:00:59"},
        {25 * 3600 + 61, hoursMinutesSeconds, "25:01:01"},
        {0, decimal, "0.00"},
        {18, decimal, "0.01"},
        {59, decimal, "0.02"},
        {450, decimal, "0.13"},
        {5400, decimal, "1.50"},
        {5400.9, decimal, "1.50"},
        {100 * 3600, decimal, "100.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDuration(c.seconds, c.format), c.expected)
            << c.seconds << " s, format " << static_cast<int>(c.format);
    }
}

TEST(FormatDuration, RefusesNegativeAndNonFiniteSeconds) {
    const double cases[] = {-1, -0.5, std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    for (const double seconds : cases) {
        try {
            formatDuration(seconds);
            ADD_FAILURE() << seconds << " was accepted";
        } catch (const std::range_error& error) {
            EXPECT_STREQ(error.what(), "seconds") << seconds;
        }
    }
}

int64_t instant(QDate date, QTime time, const char* zone) {
    return QDateTime(date, time, QTimeZone(zone)).toMSecsSinceEpoch();
}

TEST(FormatTimeOfDay, FollowsTheLocaleClockAndTheZone) {
    const int64_t winter = instant({2024, 1, 15}, {15, 7}, "Europe/London");
    const int64_t summer = instant({2024, 7, 15}, {15, 7}, "Europe/London");
    struct Case {
        int64_t ms;
        const char* locale;
        const char* zone;
        const char* expected;
    };
    // ICU writes a narrow no-break space before the day period.
    const Case cases[] = {
        {winter, "en_US", "Europe/London", "3:07\u202fPM"},
        {winter, "en_GB", "Europe/London", "15:07"},
        {summer, "en_US", "Europe/London", "3:07\u202fPM"},
        {summer, "en_GB", "Europe/London", "15:07"},
        {winter, "en_US", "America/New_York", "10:07\u202fAM"},
        {winter, "en_GB", "Asia/Kolkata", "20:37"},
        {winter, "de_DE", "Europe/Berlin", "16:07"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatTimeOfDay(c.ms, QLocale(c.locale), c.zone), QString::fromUtf8(c.expected))
            << c.locale << " in " << c.zone;
    }
}

TEST(FormatTimeOfDay, UsesTheDefaultLocaleAndTheSystemZone) {
    const QLocale previousLocale;
    const QByteArray previousTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "America/New_York");
    const int64_t ms = instant({2024, 1, 15}, {15, 7}, "Europe/London");

    QLocale::setDefault(QLocale("en_US"));
    EXPECT_EQ(formatTimeOfDay(ms), QString::fromUtf8("10:07\u202fAM"));
    QLocale::setDefault(QLocale("en_GB"));
    EXPECT_EQ(formatTimeOfDay(ms), "10:07");

    QLocale::setDefault(previousLocale);
    if (hadTz) {
        qputenv("TZ", previousTz);
    } else {
        qunsetenv("TZ");
    }
}

}  // namespace
}  // namespace orvanta::ui
