#include <gtest/gtest.h>

#include <limits>

#include "shell/tray_text.h"
#include "support/qt_printers.h"

namespace orvanta::shell {
namespace {

using desktop::Labels;
using desktop::Timer;

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;

const QString kDot = QStringLiteral(" \u00B7 ");

struct TextsCase {
    const char* name;
    std::optional<Timer> timer;
    QString toggle;
    QString tooltip;
};

void PrintTo(const TextsCase& c, std::ostream* out) {
    *out << c.name;
}

class TrayTextsAt : public testing::TestWithParam<TextsCase> {};

TEST_P(TrayTextsAt, TheToggleItemAndTooltipFollowTheTimer) {
    const TextsCase& c = GetParam();
    const TrayTexts texts = trayTexts(c.timer, Labels{}, kNow);
    EXPECT_EQ(texts.toggle, c.toggle);
    EXPECT_EQ(texts.tooltip, c.tooltip);
}

QString tooltip(const QString& elapsed, const QString& description) {
    return "Orvanta" + kDot + elapsed + kDot + description;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrayTextsAt,
    testing::Values(TextsCase{"no_timer", std::nullopt, "Start timer", "Orvanta"},
                    TextsCase{"just_started", Timer{kNow, "", 0}, "Stop timer (0:00)",
                              tooltip("0:00", "(no description)")},
                    TextsCase{"65_minutes", Timer{kNow - 65 * kMinute - 59'999, "Write report", 0},
                              "Stop timer (1:05)", tooltip("1:05", "Write report")},
                    TextsCase{"offset_counts", Timer{kNow, "x", 7 * kMinute}, "Stop timer (0:07)",
                              tooltip("0:07", "x")},
                    TextsCase{"start_in_the_future", Timer{kNow + kHour, "x", 0},
                              "Stop timer (0:00)", tooltip("0:00", "x")},
                    TextsCase{"100_hours", Timer{kNow - 100 * kHour, "x", 0}, "Stop timer (100:00)",
                              tooltip("100:00", "x")},
                    TextsCase{"blank_description", Timer{kNow, " \t ", 0}, "Stop timer (0:00)",
                              tooltip("0:00", "(no description)")},
                    TextsCase{"description_trimmed", Timer{kNow, "  Review  ", 0},
                              "Stop timer (0:00)", tooltip("0:00", "Review")},
                    TextsCase{"extreme_offset_saturates",
                              Timer{std::numeric_limits<int64_t>::min(), "x",
                                    std::numeric_limits<int64_t>::max()},
                              "Stop timer (2562047788015:12)", tooltip("2562047788015:12", "x")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrayTooltip, IsCutTo120CodePointsEndingWithAnEllipsis) {
    const TrayTexts texts = trayTexts(Timer{kNow, QString(200, u'd'), 0}, Labels{}, kNow);
    EXPECT_EQ(texts.tooltip.size(), 120);
    EXPECT_TRUE(texts.tooltip.endsWith(QChar(0x2026)));
    EXPECT_EQ(texts.tooltip.chopped(1), tooltip("0:00", QString(200, u'd')).left(119));
}

TEST(TrayTooltip, CountsCharactersBeyondTheBasicPlaneAsOne) {
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString prefix = tooltip("0:00", QString());  // 17 code points
    const QString fits = emoji.repeated(120 - prefix.size());
    EXPECT_EQ(trayTexts(Timer{kNow, fits, 0}, Labels{}, kNow).tooltip, prefix + fits);

    const QString cut = trayTexts(Timer{kNow, fits + emoji, 0}, Labels{}, kNow).tooltip;
    EXPECT_EQ(cut.toUcs4().size(), 120);
    EXPECT_EQ(cut, prefix + emoji.repeated(120 - prefix.size() - 1) + QChar(0x2026));
}

TEST(TrayTexts, UseTheLabelsSent) {
    Labels german;
    german.stop = QStringLiteral("Timer stoppen");
    german.noDescription = QStringLiteral("(ohne Beschreibung)");
    const TrayTexts texts = trayTexts(Timer{kNow - 2 * kMinute, "", 0}, german, kNow);
    EXPECT_EQ(texts.toggle, "Timer stoppen (0:02)");
    EXPECT_EQ(texts.tooltip, tooltip("0:02", "(ohne Beschreibung)"));
}

TEST(ElapsedText, HoursWithoutLimitAndTwoDigitMinutesWithSecondsDropped) {
    EXPECT_EQ(elapsedText(0), "0:00");
    EXPECT_EQ(elapsedText(7 * kMinute + 59'999), "0:07");
    EXPECT_EQ(elapsedText(27 * kHour + 59 * kMinute), "27:59");
}

}  // namespace
}  // namespace orvanta::shell
