#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/manual_timers.h"
#include "ui/ticking_clock.h"

namespace orvanta::ui {
namespace {

class TickingClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(clock.get(), &TickingClock::changed,
                         [this](qint64 nowMs) { emitted.push_back(nowMs); });
    }

    int64_t wall = 1'700'000'000'300;
    std::shared_ptr<testing::ManualTimers> timers = std::make_shared<testing::ManualTimers>(wall);
    std::unique_ptr<TickingClock> clock =
        std::make_unique<TickingClock>([this] { return wall; }, timers);
    std::vector<int64_t> emitted;
};

TEST_F(TickingClockTest, RecomputesAtOnceWhenTheOffsetChanges) {
    EXPECT_EQ(clock->now(), wall);
    wall += 40;
    clock->setOffset(-500);
    clock->setOffset(-500);
    EXPECT_EQ(clock->now(), wall - 500);
    EXPECT_EQ(emitted, (std::vector<int64_t>{wall - 500}));
    EXPECT_TRUE(timers->empty());
}

TEST_F(TickingClockTest, TicksEverySecondFromTheMomentTickingStarted) {
    const int64_t start = wall + 250;
    wall = start;
    clock->setOffset(7);
    clock->setTicking(true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(timers->fireNext());
    EXPECT_EQ(emitted, (std::vector<int64_t>{start + 7, start + 1007, start + 2007, start + 3007}));
    EXPECT_EQ(timers->history, (std::vector<int64_t>{1000, 1000, 1000, 1000}));
    EXPECT_EQ(clock->now(), start + 3007);
}

TEST_F(TickingClockTest, StoppingRecomputesAndLeavesNoTimer) {
    clock->setTicking(true);
    ASSERT_TRUE(timers->fireNext());
    wall += 300;
    clock->setTicking(false);
    EXPECT_EQ(clock->now(), wall);
    EXPECT_TRUE(timers->empty());
    emitted.clear();
    wall += 5000;
    EXPECT_FALSE(timers->fireNext());
    EXPECT_TRUE(emitted.empty());
    EXPECT_EQ(clock->now(), wall - 5000);
}

TEST_F(TickingClockTest, DestructionClearsTheArmedTimer) {
    clock->setTicking(true);
    ASSERT_FALSE(timers->empty());
    clock.reset();
    EXPECT_TRUE(timers->empty());
}

}  // namespace
}  // namespace orvanta::ui
