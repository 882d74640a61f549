#include <gtest/gtest.h>

#include <vector>

#include "shell/idle_watch.h"
#include "support/qt_printers.h"

namespace orvanta::shell {
namespace {

class FakeIdleSource : public platform::IdleSource {
public:
    std::optional<uint64_t> idleSeconds() override {
        ++reads;
        return seconds;
    }
    std::optional<uint64_t> seconds = 0;
    int reads = 0;
};

// One check of the poller: the threshold and the idle source at that moment, and the event the
// check must send ("" for none).
struct Check {
    uint64_t threshold = 0;
    std::optional<uint64_t> idleSeconds;
    const char* event = "";
};

struct PollerCase {
    const char* name;
    std::vector<Check> checks;
};

void PrintTo(const PollerCase& c, std::ostream* out) {
    *out << c.name;
}

class IdlePollerChecks : public testing::TestWithParam<PollerCase> {};

TEST_P(IdlePollerChecks, ReportEachChangeOnce) {
    IdleWatch watch;
    FakeIdleSource source;
    QStringList events;
    IdlePoller poller(watch, source, [&](const QString& state) { events.append(state); });
    for (size_t i = 0; i < GetParam().checks.size(); ++i) {
        const Check& check = GetParam().checks[i];
        watch.setThreshold(check.threshold);
        source.seconds = check.idleSeconds;
        events.clear();
        poller.check();
        EXPECT_EQ(events.join(u','), QString::fromLatin1(check.event)) << "check " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdlePollerChecks,
    testing::Values(
        PollerCase{"threshold_never_set", {{0, 999, ""}, {0, 999, ""}}},
        PollerCase{
            "away_302_seconds_then_back",
            {{300, 295, ""}, {300, 300, "idle"}, {300, 302, ""}, {300, 0, "active"}, {300, 3, ""}}},
        PollerCase{"away_298_seconds", {{300, 293, ""}, {300, 298, ""}, {300, 0, ""}}},
        PollerCase{"switched_off_while_idle",
                   {{300, 301, "idle"}, {0, 305, "active"}, {0, 310, ""}}},
        PollerCase{"raised_above_idle_time", {{300, 301, "idle"}, {600, 306, "active"}}},
        PollerCase{"lowered_below_idle_time", {{600, 301, ""}, {300, 306, "idle"}}},
        PollerCase{"unreadable_while_idle",
                   {{300, 301, "idle"}, {300, std::nullopt, "active"}, {300, 311, "idle"}}},
        PollerCase{"unreadable_while_active", {{300, std::nullopt, ""}, {300, 1, ""}}},
        PollerCase{"threshold_one_once_per_period",
                   {{1, 1, "idle"}, {1, 6, ""}, {1, 0, "active"}, {1, 4, "idle"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdlePoller, DoesNotReadIdlenessWhileTheWatchIsOff) {
    IdleWatch watch;
    FakeIdleSource source;
    IdlePoller poller(watch, source, [](const QString&) {});
    poller.check();
    EXPECT_EQ(source.reads, 0);
    watch.setThreshold(300);
    poller.check();
    EXPECT_EQ(source.reads, 1);
}

}  // namespace
}  // namespace orvanta::shell
