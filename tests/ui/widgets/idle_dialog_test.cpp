// The idle dialog: its texts in both clock conventions, its four choices, busy and failed.

#include <gtest/gtest.h>

#include <QLocale>
#include <QTest>

#include "view_fixture.h"

namespace orvanta::testing {
namespace {

constexpr int64_t kAt1415 = kNow + (4 * 3600 + 15 * 60) * 1000LL;  // 14:15 UTC

tracker::Snapshot away(std::string description, int64_t fromMs, int64_t toMs) {
    auto s = signedIn();
    s.running = entry("e-1", std::move(description), "2026-12-14T09:00:00.000Z");
    s.idle = tracker::IdleRecord{"e-1", fromMs, toMs}.toJson();
    return s;
}

struct LocaleScope {
    explicit LocaleScope(QLocale locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(saved); }
    QLocale saved;
};

TEST(IdleDialog, BodyInTheLocalesClockConvention) {
    struct Case {
        QLocale locale;
        int64_t awayMs;
        QString body;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedKingdom), 45 * 60000,
         "No activity from 14:15 to 15:00 (0:45) while this timer ran:"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 45 * 60000,
         "No activity from 2:15\u202fPM to 3:00\u202fPM (0:45) while this timer ran:"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), (10 * 3600 + 5 * 60) * 1000LL,
         "No activity from 14:15 to 00:20 (10:05) while this timer ran:"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), 59000,
         "No activity from 14:15 to 14:15 (0:00) while this timer ran:"},
    };
    for (const Case& c : cases) {
        LocaleScope locale(c.locale);
        ViewFixture window(away("", kAt1415, kAt1415 + c.awayMs));
        EXPECT_TRUE(window.shows(c.body)) << c.body.toStdString();
        EXPECT_TRUE(window.shows("(no description)"));
    }
}

TEST(IdleDialog, AChoiceIsBusyUntilItsOutcomeAndAFailureCanBeRetried) {
    ViewFixture window(away("Design review", kAt1415, kAt1415 + 60000));
    EXPECT_TRUE(window.shows("Design review"));
    CommandGate gate;
    window.tracker->gate = &gate;
    QTest::mouseClick(window.find("Keep the time"), Qt::LeftButton);
    ASSERT_TRUE(window.tracker->last<tracker::command::ResolveIdle>());
    EXPECT_EQ(window.tracker->last<tracker::command::ResolveIdle>()->choice, "keep");
    for (const char* choice : {"Keep the time", "Discard the idle time", "Discard it and continue",
                               "Count it as a break and continue"}) {
        EXPECT_FALSE(window.find(choice)->isEnabled()) << choice;
    }
    gate.open(false);
    QApplication::processEvents();
    EXPECT_TRUE(window.find("Keep the time")->isEnabled());
    EXPECT_TRUE(window.shows("That didn't work. Try again."));

    window.tracker->gate = nullptr;
    QTest::mouseClick(window.find("Count it as a break and continue"), Qt::LeftButton);
    EXPECT_EQ(window.tracker->last<tracker::command::ResolveIdle>()->choice, "break");
    EXPECT_FALSE(window.shows("That didn't work. Try again."));

    // The record gone, the tracker window is back on its own.
    auto resolved = away("Design review", kAt1415, kAt1415 + 60000);
    resolved.idle.reset();
    window.publish(resolved);
    EXPECT_FALSE(window.shows("You were away"));
    EXPECT_TRUE(window.find("Stop"));
}

}  // namespace
}  // namespace orvanta::testing
