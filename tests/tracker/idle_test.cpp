#include <gtest/gtest.h>

#include "contracts/datetime.h"
#include "tracker/idle.h"

namespace orvanta::tracker {
namespace {

constexpr int64_t kT = kIdleThresholdMs;
constexpr int64_t kNow = 1800000000000;

TEST(IdleRecord, ReportsMoveItAsTheTransitionTableSays) {
    const IdleRecord open{"e1", kNow - kT, std::nullopt};
    const IdleRecord complete{"e1", kNow - 2 * kT, kNow - kT};
    const std::optional<std::string> none;
    const std::optional<std::string> e1 = "e1";
    const std::optional<std::string> e2 = "e2";
    struct Case {
        const char* name;
        IdleReport report;
        std::optional<IdleRecord> old;
        std::optional<std::string> running;
        int64_t now;
        std::optional<IdleRecord> expected;
    };
    const Case cases[] = {
        {"active, nothing stored", IdleReport::active, std::nullopt, e1, kNow, std::nullopt},
        {"active keeps a complete record", IdleReport::active, complete, e2, kNow, complete},
        {"active, another entry runs", IdleReport::active, open, e2, kNow, std::nullopt},
        {"active, nothing runs", IdleReport::active, open, none, kNow, std::nullopt},
        {"active before the threshold", IdleReport::active, open, e1, kNow - 1, std::nullopt},
        {"active at the threshold", IdleReport::active, open, e1, kNow,
         IdleRecord{"e1", kNow - kT, kNow}},
        {"idle, nothing runs", IdleReport::idle, open, none, kNow, std::nullopt},
        {"idle, nothing runs, complete kept", IdleReport::idle, complete, none, kNow, complete},
        {"idle again keeps the first start", IdleReport::idle, open, e1, kNow + 60000, open},
        {"idle opens a record", IdleReport::idle, std::nullopt, e2, kNow,
         IdleRecord{"e2", kNow - kT, std::nullopt}},
        {"idle for another entry", IdleReport::idle, open, e2, kNow,
         IdleRecord{"e2", kNow - kT, std::nullopt}},
        {"idle replaces an unanswered prompt", IdleReport::idle, complete, e1, kNow,
         IdleRecord{"e1", kNow - kT, std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextIdleRecord(c.report, c.old, c.running, c.now), c.expected) << c.name;
    }
}

TEST(IdleRecord, SurvivesItsStoredFormAndRefusesOthers) {
    const IdleRecord record{"e1", kNow, kNow + 5};
    EXPECT_EQ(IdleRecord::fromJson(record.toJson()), record);
    const IdleRecord open{"e1", kNow, std::nullopt};
    EXPECT_EQ(IdleRecord::fromJson(open.toJson()), open);
    EXPECT_EQ(IdleRecord::fromJson(contracts::parseJson(R"({"entryId":1,"idleStartMs":2})")),
              std::nullopt);
}

std::string at(const char* time) {
    return contracts::formatUtc(*contracts::parseDateTime(time));
}

TEST(IdleResolution, EachChoicePlansItsWrites) {
    using Op = PlannedOperation::Op;
    EntryView running;
    running.startAt = "2026-12-01T09:00:00.700Z";
    const int64_t idleStart = *contracts::parseDateTime("2026-12-01T10:00:00.900Z");
    const int64_t back = *contracts::parseDateTime("2026-12-01T10:12:00.400Z");
    const std::string cut = at("2026-12-01T10:00:00Z");
    const std::string resume = at("2026-12-01T10:12:00Z");
    struct Case {
        const char* choice;
        int64_t idleStart;
        int64_t back;
        std::vector<PlannedOperation> plan;
    };
    const int64_t beforeStart = *contracts::parseDateTime("2026-12-01T08:59:00Z");
    const int64_t sameSecond = idleStart + 50;
    const Case cases[] = {
        {"keep", idleStart, back, {}},
        {"discard", idleStart, back, {{Op::stop, {}, cut}}},
        {"discard_continue",
         idleStart,
         back,
         {{Op::stop, {}, cut}, {Op::continue_entry, resume, {}}}},
        {"anything else", idleStart, back, {{Op::stop, {}, cut}, {Op::continue_entry, resume, {}}}},
        {"break",
         idleStart,
         back,
         {{Op::stop, {}, cut}, {Op::add_break, cut, resume}, {Op::continue_entry, resume, {}}}},
        // The idle period began with the entry: nothing of it is kept.
        {"discard", beforeStart, back, {{Op::remove, {}, {}}}},
        {"break",
         beforeStart,
         back,
         {{Op::remove, {}, {}},
          {Op::add_break, at("2026-12-01T09:00:00Z"), resume},
          {Op::continue_entry, resume, {}}}},
        // Away and back within one second: no break, the copy still starts.
        {"break", idleStart, sameSecond, {{Op::stop, {}, cut}, {Op::continue_entry, cut, {}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planIdleResolution(idleChoiceFromName(c.choice), running, c.idleStart, c.back),
                  c.plan)
            << c.choice;
    }
    EntryView ended = running;
    ended.endAt = "2026-12-01T11:00:00.000Z";
    EXPECT_TRUE(planIdleResolution(IdleChoice::count_as_break, ended, idleStart, back).empty());
}

}  // namespace
}  // namespace orvanta::tracker
