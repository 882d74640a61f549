/*
 * Runs SlotOrder beside a std::set of (order, slot) pairs and compares the two listings, so the
 * set's ordering, by order and then by slot, is the rule being checked. The listings are read
 * through slotsOf, whose visitor returns true to keep the walk going.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "sync/slot_order.h"

namespace orvanta::sync {
namespace {

std::vector<uint32_t> slotsOf(const SlotOrder& order) {
    std::vector<uint32_t> slots;
    order.forEach([&](uint32_t slot) {
        slots.push_back(slot);
        return true;
    });
    return slots;
}

// Inserts and erasures in a seeded random mix, many with equal orders, read between them:
// the order always lists what a sorted set of the same entries lists.
TEST(SlotOrder, ListsWhatASortedSetHoldsThroughInsertsErasuresAndMerges) {
    // A fixed seed makes a failing step repeat on the next run.
    std::mt19937 random(7);
    SlotOrder order;
    std::set<std::pair<int64_t, uint32_t>> expected;
    uint32_t nextSlot = 0;
    for (int step = 0; step < 20000; ++step) {
        // About two inserts to one erasure, so the order keeps growing; an empty set forces an
        // insert, as there is nothing to erase.
        if (expected.empty() || random() % 3 != 0) {
            const auto at = static_cast<int64_t>(random() % 500);
            order.insert(at, nextSlot);
            expected.emplace(at, nextSlot++);
        } else {
            auto it = expected.begin();
            std::advance(it, static_cast<long>(random() % expected.size()));
            order.erase(it->first, it->second);
            expected.erase(it);
        }
        if (step % 997 == 0 || step == 19999) {
            std::vector<uint32_t> want;
            for (const auto& [at, slot] : expected) want.push_back(slot);
            ASSERT_EQ(slotsOf(order), want) << "after step " << step;
            EXPECT_EQ(order.empty(), expected.empty());
        }
    }
}

TEST(SlotOrder, StopsWhenTheVisitSaysSoAndEmptiesWhenAllAreErased) {
    SlotOrder order;
    EXPECT_TRUE(order.empty());
    // Orders fall as slots rise: slot 199 has order -199, the smallest, so the walk begins with
    // 199, 198, 197.
    for (uint32_t slot = 0; slot < 200; ++slot) order.insert(-int64_t(slot), slot);
    std::vector<uint32_t> firstThree;
    order.forEach([&](uint32_t slot) {
        firstThree.push_back(slot);
        return firstThree.size() < 3;
    });
    EXPECT_EQ(firstThree, (std::vector<uint32_t>{199, 198, 197}));
    for (uint32_t slot = 0; slot < 200; ++slot) order.erase(-int64_t(slot), slot);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(slotsOf(order).empty());
}

}  // namespace
}  // namespace orvanta::sync
