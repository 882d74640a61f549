#include <gtest/gtest.h>

#include "base/single_flight.h"
#include "support/run_task.h"

namespace orvanta::base {
namespace {

QCoro::Task<bool> waitFor(SharedCompletion<bool> completion) {
    co_return co_await completion;
}

TEST(RunTask, AHungTaskFailsInsteadOfHanging) {
    SharedCompletion<bool> never;
    EXPECT_THROW(orvanta::testing::runTask(waitFor(never), std::chrono::milliseconds(20)),
                 std::runtime_error);
    // Completing it afterwards touches nothing of the abandoned wait.
    never.complete(true);

    SharedCompletion<bool> done;
    done.complete(true);
    EXPECT_TRUE(orvanta::testing::runTask(waitFor(done)));
}

}  // namespace
}  // namespace orvanta::base
