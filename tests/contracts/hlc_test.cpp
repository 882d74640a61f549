#include <gtest/gtest.h>

#include <cstring>

#include "contracts/hlc.h"
#include "contracts/json.h"
#include "contracts/sync_limits.h"

using namespace orvanta::contracts;

namespace {

const std::string kNode = "0000000a";

std::string at(int64_t ms, int counter, const std::string& node = kNode) {
    return formatHlc(ms, counter, node);
}

}  // namespace

TEST(Hlc, FormatAndParseRoundTrip) {
    EXPECT_EQ(at(1, 2), "0000000000001:0002:0000000a");
    EXPECT_EQ(at(kHlcMaxMs, kHlcMaxCounter, "ffffffff"), "9999999999999:9999:ffffffff");
    Hlc parsed = parseHlc("1700000000000:0042:00c0ffee");
    EXPECT_EQ(parsed.ms, 1700000000000);
    EXPECT_EQ(parsed.counter, 42);
    EXPECT_EQ(parsed.node, "00c0ffee");
}

TEST(Hlc, FormatRefusesPartsOutOfRange) {
    struct Case {
        int64_t ms;
        int counter;
        const char* node;
        const char* message;
    };
    const Case cases[] = {
        {-1, 0, "0000000a", "hlc ms"},      {kHlcMaxMs + 1, 0, "0000000a", "hlc ms"},
        {0, -1, "0000000a", "hlc counter"}, {0, 10000, "0000000a", "hlc counter"},
        {0, 0, "0000000A", "hlc node"},     {0, 0, "000000a", "hlc node"},
    };
    for (const auto& c : cases) {
        try {
            formatHlc(c.ms, c.counter, c.node);
            ADD_FAILURE() << c.message;
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Hlc, ParseRefusesMalformedStamps) {
    for (const char* bad : {"", "1700000000000:0042:00C0FFEE", "170000000000:0042:00c0ffee0",
                            "1700000000000-0042-00c0ffee", "1700000000000:042:000c0ffee",
                            "1700000000000:0042:00c0ffeg"}) {
        try {
            parseHlc(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "invalid hlc: " + std::string(bad));
        }
    }
}

TEST(Hlc, TickKeepsMovingForward) {
    EXPECT_EQ(tickHlc(std::nullopt, 500, kNode), at(500, 0));
    EXPECT_EQ(tickHlc(at(500, 3, "ffffffff"), 400, kNode), at(500, 4));  // clock went back
    EXPECT_EQ(tickHlc(at(500, 3), 500, kNode), at(500, 4));
    EXPECT_EQ(tickHlc(at(500, 9999), 500, kNode), at(501, 0));
    EXPECT_EQ(tickHlc(at(500, 3), 600, kNode), at(600, 0));
}

TEST(Hlc, ReceiveTakesTheGreatestTimeAndTheLocalNode) {
    const std::string remoteNode = "ffffffff";
    EXPECT_EQ(receiveHlc(at(100, 5), at(100, 9, remoteNode), 50, kNode), at(100, 10));
    EXPECT_EQ(receiveHlc(at(100, 5), at(90, 9, remoteNode), 50, kNode), at(100, 6));
    EXPECT_EQ(receiveHlc(at(100, 5), at(120, 9, remoteNode), 50, kNode), at(120, 10));
    EXPECT_EQ(receiveHlc(at(100, 5), at(120, 9, remoteNode), 200, kNode), at(200, 0));
    EXPECT_EQ(receiveHlc(std::nullopt, at(0, 7, remoteNode), -5, kNode), at(0, 8));
}

TEST(Hlc, FieldStampsFallBackToTheWildcard) {
    Json map = parseJson(R"({"*":")" + at(1, 0) + R"(","end_at":")" + at(5, 0) + "\"}");
    EXPECT_EQ(fieldHlc(map, Key::intern("end_at")), at(5, 0));
    EXPECT_EQ(fieldHlc(map, Key::intern("description")), at(1, 0));
    EXPECT_EQ(fieldHlc(parseJson("{}"), Key::intern("description")), std::nullopt);
    EXPECT_TRUE(fieldWins(parseJson("{}"), Key::intern("description"), at(0, 0)));
    EXPECT_FALSE(fieldWins(map, Key::intern("end_at"), at(5, 0)));
    EXPECT_TRUE(fieldWins(map, Key::intern("end_at"), at(5, 1)));
}

TEST(Hlc, NodeFromDeviceId) {
    EXPECT_EQ(hlcNode("0189ABCD-0000-7000-8000-00000000BEEF"), "0000beef");
    EXPECT_EQ(hlcNode("01890000-0000-7000-8000-000000000000"), "00000001");
    for (const char* bad :
         {"01890000-0000-7000-8000-00000000000", "01890000-0000-7000-8000-0000000000000",
          "01890000-0000-7000-8000-00000000000g"}) {
        try {
            hlcNode(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "device id must be a uuid");
        }
    }
}

TEST(Hlc, ServerOffsetRoundsHalvesUp) {
    EXPECT_EQ(serverOffset(2000, 1000, 1003), 999);  // 998.5
    EXPECT_EQ(serverOffset(1000, 1000, 1001), 0);    // -0.5
    EXPECT_EQ(serverOffset(1000, 1001, 1002), -1);   // -1.5
    EXPECT_EQ(serverOffset(5000, 1000, 1000), 4000);
}

TEST(Uuid, Version7Layout) {
    auto fixed = [](std::span<std::byte> out) {
        std::memset(out.data(), 0xff, out.size());
        return true;
    };
    EXPECT_EQ(newUuidV7(0, fixed), "00000000-0000-7fff-bfff-ffffffffffff");
    EXPECT_EQ(newUuidV7(-5, fixed), "00000000-0000-7fff-bfff-ffffffffffff");
    EXPECT_EQ(newUuidV7(0x0123456789ab, fixed).substr(0, 13), "01234567-89ab");
    for (int i = 0; i < 50; ++i) {
        std::string id = newUuidV7(1700000000000);
        EXPECT_EQ(id[14], '7');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    }
    EXPECT_NE(newUuidV7(1), newUuidV7(1));
    try {
        newUuidV7(0, [](std::span<std::byte>) { return false; });
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "crypto.getRandomValues is not available");
    }
}

class ClockTest : public ::testing::Test {
protected:
    int64_t wall = 1700000000000;
    HlcClock clock{kNode, [this] { return wall; }};
};

TEST_F(ClockTest, TickAndReceive) {
    EXPECT_EQ(clock.tick(), at(wall, 0));
    EXPECT_EQ(clock.tick(), at(wall, 1));
    const std::string current = *clock.snapshot().hlc;
    for (const char* ignored : {"", "1700000000000:0001:0000000A", "garbage"}) {
        clock.receive(ignored);
        EXPECT_EQ(clock.snapshot().hlc, current) << ignored;
    }
    clock.receive(current);  // equal: stale
    EXPECT_EQ(clock.snapshot().hlc, current);
    clock.receive(at(wall + 50, 3, "ffffffff"));
    EXPECT_EQ(clock.snapshot().hlc, at(wall + 50, 4));
}

// A peer's stamp from far in the future must not drag this device's clock along: its later
// writes would win over every other device's for good, until the clock ran out of range.
TEST_F(ClockTest, StampsBeyondTheDriftMarginDoNotMoveTheClock) {
    clock.tick();
    const std::string current = *clock.snapshot().hlc;
    EXPECT_FALSE(clock.receive("9999999999999:0000:0000000a"));
    EXPECT_FALSE(clock.receive(at(wall + kMaxClockAheadMs + 1, 0, "ffffffff")));
    EXPECT_EQ(clock.snapshot().hlc, current);
    EXPECT_EQ(clock.tick(), at(wall, 1));

    EXPECT_TRUE(clock.receive(at(wall + kMaxClockAheadMs, 0, "ffffffff")));
    EXPECT_EQ(clock.snapshot().hlc, at(wall + kMaxClockAheadMs, 1));
    // The margin counts from the corrected time: a backend ahead by an hour widens it by that.
    clock.measure("2023-11-14T23:13:20Z", wall, wall);
    EXPECT_TRUE(clock.receive(at(wall + 3600000 + kMaxClockAheadMs, 0, "ffffffff")));
}

TEST_F(ClockTest, MeasuredOffsetAppliesWhileFresh) {
    clock.measure("not a time", 0, 0);
    EXPECT_EQ(clock.snapshot(), ClockState{});
    // Sent and received at `wall`; the server is 10 s ahead.
    clock.measure("2023-11-14T22:13:30.000999Z", wall, wall);
    EXPECT_EQ(clock.snapshot().offsetMs, 10000);
    EXPECT_EQ(clock.snapshot().measuredAt, wall);
    const int64_t measured = wall;
    struct Case {
        int64_t age;
        bool applies;
    };
    for (const auto& c : {Case{0, true}, Case{-60000, true}, Case{-60001, false},
                          Case{604799999, true}, Case{604800000, false}}) {
        wall = measured + c.age;
        EXPECT_EQ(clock.now(), wall + (c.applies ? 10000 : 0)) << c.age;
    }
}

TEST_F(ClockTest, StateSurvivesJson) {
    clock.tick();
    clock.measure("2023-11-14T22:13:21Z", wall, wall + 2);
    ClockState state = clock.snapshot();
    EXPECT_EQ(ClockState::fromJson(parseJson(toJsonText(state.toJson()))), state);
    EXPECT_EQ(ClockState::fromJson(parseJson(R"({"hlc":"x","offsetMs":"1"})")), ClockState{});
}
