#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

#include "contracts/json.h"
#include "desktop/shell_records.h"
#include "support/qt_printers.h"

namespace orvanta::desktop {
namespace {

using contracts::Json;
using contracts::parseJson;

std::string refusal(const auto& checked) {
    const auto* error = std::get_if<ArgumentError>(&checked);
    return error ? error->text : std::string();
}

struct TimerCase {
    const char* name;
    const char* arguments;
    std::optional<Timer> timer;  // when accepted
    const char* error = "";      // when refused
};

void PrintTo(const TimerCase& c, std::ostream* out) {
    *out << c.name;
}

class SetTimerArguments : public testing::TestWithParam<TimerCase> {};

TEST_P(SetTimerArguments, AreReadOrRefusedNamingTheField) {
    const TimerCase& c = GetParam();
    const auto checked = readSetTimerArguments(parseJson(c.arguments));
    if (*c.error) {
        EXPECT_EQ(refusal(checked), c.error);
    } else {
        ASSERT_EQ(refusal(checked), "");
        EXPECT_EQ(std::get<std::optional<Timer>>(checked), c.timer);
    }
}

const Timer kTimer{1700000000000, QStringLiteral("Write report"), -250};

INSTANTIATE_TEST_SUITE_P(
    Cases, SetTimerArguments,
    testing::Values(
        TimerCase{
            "record",
            R"({"timer":{"startMs":1700000000000,"description":"Write report","offsetMs":-250}})",
            kTimer},
        TimerCase{"null", R"({"timer":null})", std::nullopt},
        TimerCase{"missing", R"({})", std::nullopt},
        TimerCase{"extra_member_ignored",
                  R"({"timer":{"startMs":1,"description":"","offsetMs":0,"projectId":"p"}})",
                  Timer{1, QString(), 0}},
        TimerCase{"whole_number_written_as_fraction",
                  R"({"timer":{"startMs":1e3,"description":"","offsetMs":2.0}})",
                  Timer{1000, QString(), 2}},
        TimerCase{
            "int64_extremes",
            R"({"timer":{"startMs":-9223372036854775808,"description":"x","offsetMs":9223372036854775807}})",
            Timer{std::numeric_limits<int64_t>::min(), QStringLiteral("x"),
                  std::numeric_limits<int64_t>::max()}},
        TimerCase{"fractional_start", R"({"timer":{"startMs":1.5,"description":"","offsetMs":0}})",
                  std::nullopt,
                  "set_timer: argument `timer`, field `startMs` must be a whole number"},
        TimerCase{
            "start_beyond_int64",
            R"({"timer":{"startMs":9223372036854775808,"description":"","offsetMs":0}})",
            std::nullopt,
            "set_timer: argument `timer`, field `startMs` is outside the signed 64-bit range"},
        TimerCase{"start_as_text", R"({"timer":{"startMs":"1","description":"","offsetMs":0}})",
                  std::nullopt, "set_timer: argument `timer`, field `startMs` must be an integer"},
        TimerCase{"offset_missing", R"({"timer":{"startMs":1,"description":""}})", std::nullopt,
                  "set_timer: argument `timer`, field `offsetMs` is missing"},
        TimerCase{"description_null", R"({"timer":{"startMs":1,"description":null,"offsetMs":0}})",
                  std::nullopt, "set_timer: argument `timer`, field `description` must be a text"},
        TimerCase{"timer_not_object", R"({"timer":5})", std::nullopt,
                  "set_timer: argument `timer` must be an object or null"},
        TimerCase{"arguments_not_object", R"([])", std::nullopt,
                  "set_timer: the arguments must be an object"}),
    [](const auto& info) { return std::string(info.param.name); });

const char* kGermanLabels =
    R"json({"labels":{"start":"Timer starten","stop":"Timer stoppen","show":"Orvanta zeigen",)json"
    R"json("web":"Orvanta im Web","autostart":"Mit Windows starten","quit":"Orvanta beenden",)json"
    R"json("noDescription":"(ohne Beschreibung)",)json"
    R"json("shortcutsUnavailable":"Tastenk\u00fcrzel hier nicht verf\u00fcgbar","extra":1}})json";

TEST(SetLabelsArguments, ReadsAllEightTextsAndIgnoresOtherMembers) {
    const auto checked = readSetLabelsArguments(parseJson(kGermanLabels));
    ASSERT_EQ(refusal(checked), "");
    const Labels& labels = std::get<Labels>(checked);
    EXPECT_EQ(labels.start, "Timer starten");
    EXPECT_EQ(labels.autostart, "Mit Windows starten");
    EXPECT_EQ(labels.noDescription, "(ohne Beschreibung)");
    EXPECT_EQ(labels.shortcutsUnavailable,
              QStringLiteral("Tastenk\u00fcrzel hier nicht verf\u00fcgbar"));
}

TEST(SetLabelsArguments, RefusesAMissingOrNonTextMember) {
    EXPECT_EQ(
        refusal(readSetLabelsArguments(parseJson(
            R"({"labels":{"start":"a","stop":"b","show":"c","web":"d","autostart":"e","quit":"f"}})"))),
        "set_labels: argument `labels`, field `noDescription` is missing");
    EXPECT_EQ(
        refusal(readSetLabelsArguments(parseJson(
            R"({"labels":{"start":1,"stop":"b","show":"c","web":"d","autostart":"e","quit":"f","noDescription":"g"}})"))),
        "set_labels: argument `labels`, field `start` must be a text");
    EXPECT_EQ(refusal(readSetLabelsArguments(parseJson("{}"))),
              "set_labels: argument `labels` is missing");
}

TEST(SetIdleThresholdArguments, ReadsUnsigned64BitSeconds) {
    const auto seconds = [](const char* text) {
        return std::get<uint64_t>(readSetIdleThresholdArguments(parseJson(text)));
    };
    EXPECT_EQ(seconds(R"({"seconds":300})"), 300u);
    EXPECT_EQ(seconds(R"({"seconds":0})"), 0u);
    EXPECT_EQ(seconds(R"({"seconds":9223372036854775808})"), 9223372036854775808u);
    EXPECT_EQ(seconds(R"({"seconds":18446744073709551615})"), std::numeric_limits<uint64_t>::max());
}

TEST(SetIdleThresholdArguments, RefusesNegativeFractionalMissingAndNonNumbers) {
    const auto error = [](const char* text) {
        return refusal(readSetIdleThresholdArguments(parseJson(text)));
    };
    EXPECT_EQ(error(R"({"seconds":-1})"),
              "set_idle_threshold: argument `seconds` must not be negative");
    EXPECT_EQ(error(R"({"seconds":2.5})"),
              "set_idle_threshold: argument `seconds` must be a whole number");
    EXPECT_EQ(error(R"({"seconds":"300"})"),
              "set_idle_threshold: argument `seconds` must be an integer");
    EXPECT_EQ(error(R"({})"), "set_idle_threshold: argument `seconds` is missing");
    EXPECT_EQ(error(R"({"seconds":1e20})"),
              "set_idle_threshold: argument `seconds` is outside the unsigned 64-bit range");
}

TEST(ShellArguments, BuiltByTheUiSideReadBackUnchanged) {
    const auto timer = readSetTimerArguments(setTimerArguments(kTimer));
    EXPECT_EQ(std::get<std::optional<Timer>>(timer), kTimer);
    EXPECT_EQ(
        std::get<std::optional<Timer>>(readSetTimerArguments(setTimerArguments(std::nullopt))),
        std::nullopt);

    Labels labels;
    labels.quit = QStringLiteral("Beenden \u2716");
    EXPECT_EQ(std::get<Labels>(readSetLabelsArguments(setLabelsArguments(labels))), labels);

    for (uint64_t seconds : {uint64_t{300}, std::numeric_limits<uint64_t>::max()}) {
        EXPECT_EQ(
            std::get<uint64_t>(readSetIdleThresholdArguments(setIdleThresholdArguments(seconds))),
            seconds);
    }
}

}  // namespace
}  // namespace orvanta::desktop
