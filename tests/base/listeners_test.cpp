#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "base/listeners.h"
#include "support/captured_log.h"

Q_LOGGING_CATEGORY(lcListenersTest, "orvanta.test")

namespace orvanta::base {
namespace {

TEST(Listeners, OneThatThrowsOrLeavesWhileCalledStopsNoOther) {
    orvanta::testing::CapturedLog log;
    std::vector<int> heard;
    auto list = std::make_unique<Listeners<int>>(lcListenersTest);
    std::function<void()> removeFirst;
    removeFirst = list->add([&](int value) {
        heard.push_back(value);
        removeFirst();  // leaves during the call
    });
    list->add([](int) { throw std::runtime_error("broken"); });
    const auto removeLast = list->add([&](int value) { heard.push_back(value * 10); });

    list->notify(1);
    list->notify(2);
    EXPECT_EQ(heard, (std::vector<int>{1, 10, 20}));
    EXPECT_TRUE(log.lines().contains("orvanta.test: listener failed: broken"));

    list.reset();
    removeLast();  // after the list is gone: nothing happens
}

}  // namespace
}  // namespace orvanta::base
