#include <gtest/gtest.h>

#include <stdexcept>

#include "base/detach.h"
#include "base/single_flight.h"
#include "support/captured_log.h"

Q_LOGGING_CATEGORY(lcDetachTest, "orvanta.test")

namespace orvanta::base {
namespace {

QCoro::Task<int> waitFor(SharedCompletion<int> completion) {
    co_return co_await completion;
}

TEST(Detach, AFailureIsLoggedByNameAndRunsTheFailureStepOnly) {
    orvanta::testing::CapturedLog log;
    int failures = 0;
    SharedCompletion<int> failing;
    SharedCompletion<int> succeeding;
    detach(waitFor(failing), lcDetachTest(), "the failing step", [&] { ++failures; });
    detach(waitFor(succeeding), lcDetachTest(), "the good step", [&] { ++failures; });
    EXPECT_EQ(failures, 0);  // both wait, nobody holds them

    succeeding.complete(1);
    failing.fail(std::make_exception_ptr(std::runtime_error("no network")));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(log.lines(), QStringList{"orvanta.test: the failing step failed: no network"});
}

}  // namespace
}  // namespace orvanta::base
