#include <gtest/gtest.h>

#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "fixtures.h"
#include "sync/mutation.h"

namespace orvanta::sync {
namespace {

using namespace testing;
namespace key = contracts::key;
using contracts::toJsonText;

std::string ws() {
    return std::string("\"") + kWs + "\"";
}

Json startRecord(const std::string& id, const std::string& start, const std::string& hlc,
                 const std::string& workspace = kWs, const std::string& extra = "") {
    return parseJson(R"({"op":"start_timer","mutation_id":")" + v7(900) + R"(","workspace_id":")" +
                     workspace + R"(","hlc":")" + hlc + R"(","id":")" + id + R"(","start_at":")" +
                     start +
                     R"(","project_id":null,"task_id":null,"description":"","tag_ids":[],)"
                     R"("billable":null,"custom_fields":{},"tz":"Europe/Berlin")" +
                     extra + "}");
}

Json stopRecord(const std::string& id, const std::string& end, const std::string& hlc) {
    return parseJson(R"({"op":"stop_timer","mutation_id":")" + v7(901) + R"(","workspace_id":)" +
                     ws() + R"(,"hlc":")" + hlc + R"(","id":")" + id + R"(","end_at":")" + end +
                     "\"}");
}

Json splitRecord(const std::string& id, const std::string& at, const std::string& newId) {
    return parseJson(R"({"op":"split_entry","mutation_id":")" + v7(902) + R"(","workspace_id":)" +
                     ws() + R"(,"hlc":")" + hlcAt(50) + R"(","id":")" + id + R"(","at":")" + at +
                     R"(","new_id":")" + newId + "\"}");
}

Json upsertRecord(const std::string& entity, const std::string& id, const std::string& patch,
                  const std::string& hlc) {
    return parseJson(R"({"op":"upsert","mutation_id":")" + v7(903) + R"(","workspace_id":)" + ws() +
                     R"(,"hlc":")" + hlc + R"(","entity":")" + entity + R"(","id":")" + id +
                     R"(","patch":)" + patch + "}");
}

TEST(ValidateMutation, AcceptsEachOperation) {
    for (const Json& record : {startRecord(v7(1), "2026-12-01T09:30:00.000Z", hlcAt(1)),
                               stopRecord(v7(1), "2026-12-01T10:00:00+02:00", hlcAt(2)),
                               splitRecord(v7(1), "2026-12-01T09:45:00Z", v7(2)),
                               upsertRecord("projects", v7(3), R"({"name":"P"})", hlcAt(3)),
                               parseJson(R"({"op":"delete","mutation_id":")" + v7(4) +
                                         R"(","workspace_id":null,"hlc":")" + hlcAt(4) +
                                         R"(","entity":"tags","id":")" + v7(5) + "\"}")}) {
        EXPECT_EQ(validateMutation(record), std::nullopt) << toJsonText(record);
    }
}

TEST(ValidateMutation, NamesTheOffendingField) {
    const std::string longText(3001, 'x');
    std::string tags = "[";
    for (int i = 0; i < 101; ++i) tags += (i ? ",\"" : "\"") + v7(i) + "\"";
    tags += "]";
    struct Case {
        Json record;
        std::string field;
    };
    const Case cases[] = {
        {startRecord(v7(1), "2026-12-01T09:30:00Z", hlcAt(1), kWs,
                     R"(,"description":")" + longText + "\""),
         "description"},
        {startRecord(v7(1), "2026-12-01T09:30:00Z", hlcAt(1), kWs, R"(,"tag_ids":)" + tags),
         "tag_ids"},
        {startRecord(v7(1), "2026-12-01T09:30:00Z", hlcAt(1), kWs, R"(,"tz":"")"), "tz"},
        {startRecord(v7(1), "2026-12-01T09:30:00Z", hlcAt(1), kWs, R"(,"type":"holiday")"), "type"},
        {startRecord("00000000-0000-4000-8000-000000000001", "2026-12-01T09:30:00Z", hlcAt(1)),
         "id"},
        {startRecord(v7(1), "2026-12-01T09:30Z", hlcAt(1)), "start_at"},
        {startRecord(v7(1), "2026-12-01T09:30:00Z", "not-an-hlc"), "hlc"},
        {parseJson(R"({"op":"stop_timer","mutation_id":")" + v7(1) +
                   R"(","workspace_id":null,"hlc":")" + hlcAt(1) + R"(","id":")" + v7(2) +
                   R"(","end_at":"2026-12-01T10:00:00Z"})"),
         "workspace_id"},
        {upsertRecord("sync_meta", v7(3), "{}", hlcAt(3)), "entity"},
        {upsertRecord("projects", v7(3), "[]", hlcAt(3)), "patch"},
        {parseJson(R"({"op":"rename","mutation_id":")" + v7(1) +
                   R"(","workspace_id":null,"hlc":")" + hlcAt(1) + "\"}"),
         "op"},
    };
    for (const auto& c : cases) {
        auto error = validateMutation(c.record);
        ASSERT_TRUE(error) << c.field;
        EXPECT_EQ(error->field, c.field) << error->text();
    }
    EXPECT_TRUE(validateMutation(parseJson("[]")));
}

TEST(FloorToSecond, NormalisesToUtcWholeSeconds) {
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-01T09:30:15.987Z", "2026-12-01T09:30:15.000Z"},
        {"2026-12-01T11:30:15+02:00", "2026-12-01T09:30:15.000Z"},
        {"2026-12-01T00:30:00.5-01:00", "2026-12-01T01:30:00.000Z"},
        {"1969-12-31T23:59:59.500Z", "1969-12-31T23:59:59.000Z"},
        {"yesterday", "yesterday"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(floorToSecond(in), out) << in;
}

TEST(Builders, StartTimerFillsDefaultsAndValidates) {
    const MutationStamp stamp{v7(10), hlcAt(10), 1764581415123};  // 2025-12-01T09:30:15.123Z
    auto built = buildStartTimer(stamp, {.workspaceId = kWs, .tz = "UTC"}, [] { return v7(11); });
    ASSERT_TRUE(std::holds_alternative<Json>(built));
    const Json& record = std::get<Json>(built);
    EXPECT_EQ(toJsonText(record),
              R"({"id":")" + v7(11) + R"(","workspace_id":")" + kWs +
                  R"(","project_id":null,"task_id":null,"description":"","start_at":)"
                  R"("2025-12-01T09:30:15.000Z","billable":null,"tag_ids":[],"type":"regular",)"
                  R"("custom_fields":{},"tz":"UTC","mutation_id":")" +
                  v7(10) + R"(","hlc":")" + hlcAt(10) + R"(","op":"start_timer"})");

    auto refused = buildStartTimer(stamp, {.workspaceId = kWs, .tz = ""}, [] { return v7(11); });
    ASSERT_TRUE(std::holds_alternative<RecordError>(refused));
    EXPECT_EQ(std::get<RecordError>(refused).field, "tz");
    auto noWorkspace = buildStopTimer(stamp, {.workspaceId = "", .id = v7(1)});
    ASSERT_TRUE(std::holds_alternative<RecordError>(noWorkspace));
    EXPECT_EQ(std::get<RecordError>(noWorkspace).field, "workspace_id");
}

TEST(OutboxRecord, RoundTripsThroughJson) {
    OutboxRecord record{
        7, stopRecord(v7(1), "2026-12-01T10:00:00.000Z", hlcAt(2)), 1234, 2, "network down", true};
    auto back = OutboxRecord::fromJson(parseJson(toJsonText(record.toJson())));
    ASSERT_TRUE(std::holds_alternative<OutboxRecord>(back));
    const auto& r = std::get<OutboxRecord>(back);
    EXPECT_EQ(r.seq, 7);
    EXPECT_EQ(r.createdAt, 1234);
    EXPECT_EQ(r.attempts, 2);
    EXPECT_EQ(r.lastError, "network down");
    EXPECT_TRUE(r.acked);
    EXPECT_TRUE(r.mutation.view() == record.mutation.view());
    EXPECT_TRUE(
        std::holds_alternative<RecordError>(OutboxRecord::fromJson(parseJson(R"({"seq":1})"))));

    // A stored record's mutation is refused by the mutation's own rules, under its member.
    const Json badMutation = contracts::JsonObjectBuilder(record.toJson())
                                 .set(key::mutation, stopRecord(v7(1), "yesterday", hlcAt(2)))
                                 .build();
    const auto refused = OutboxRecord::fromJson(badMutation);
    ASSERT_TRUE(std::holds_alternative<RecordError>(refused));
    EXPECT_EQ(std::get<RecordError>(refused).text(), "mutation.end_at: must be a date-time");
}

TEST(ApplyUpsert, NewRowGetsOwnershipAndDefaults) {
    VectorRows rows;
    applyMutation(
        rows,
        upsertRecord("time_entries", v7(1),
                     R"({"description":"x","start_at":"2026-12-01T09:30:00.900Z"})", hlcAt(5)),
        context());
    Row r = rows.get(Table::time_entries, v7(1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r[key::_hlc][key::star].asString(), hlcAt(5));
    EXPECT_EQ(r[key::created_by].asString(), kUser);
    EXPECT_EQ(r[key::user_id].asString(), kUser);
    EXPECT_EQ(r[key::source].asString(), "desktop");
    EXPECT_EQ(r[key::workspace_id].asString(), kWs);
    EXPECT_TRUE(r.has(key::end_at) && r[key::end_at].isNull());
    EXPECT_TRUE(r.has(key::deleted_at) && r[key::deleted_at].isNull());
    EXPECT_EQ(r[key::start_at].asString(), "2026-12-01T09:30:00.000Z");
}

TEST(ApplyUpsert, ColumnsWinOnlyWithGreaterStamps) {
    struct Case {
        std::string hlc;
        bool changes;
    };
    for (const auto& c : {Case{hlcAt(4), false}, Case{hlcAt(5), false}, Case{hlcAt(6), true}}) {
        VectorRows rows;
        Row original =
            row(R"({"id":")" + v7(1) + R"(","name":"Old","deleted_at":null,"_hlc":{"*":")" +
                hlcAt(0) + R"(","name":")" + hlcAt(5) + "\"}}");
        rows.put(Table::projects, original);
        applyMutation(rows, upsertRecord("projects", v7(1), R"({"name":"New"})", c.hlc), context());
        Row after = rows.get(Table::projects, v7(1));
        EXPECT_EQ(!(after == original), c.changes) << c.hlc;
        EXPECT_EQ(after[key::name].asString(), c.changes ? "New" : "Old");
        if (c.changes) {
            EXPECT_EQ(after[key::_hlc][key::name].asString(), c.hlc);
        }
    }
}

TEST(ApplyUpsertAndDelete, DeletedRowsStayDeleted) {
    VectorRows rows;
    rows.put(Table::tags, row(R"({"id":")" + v7(1) + R"(","name":"a","deleted_at":null})"));
    Json remove =
        parseJson(R"({"op":"delete","mutation_id":")" + v7(2) + R"(","workspace_id":null,"hlc":")" +
                  hlcAt(1) + R"(","entity":"tags","id":")" + v7(1) + "\"}");
    applyMutation(rows, remove, context(1764581415123));
    Row deleted = rows.get(Table::tags, v7(1));
    EXPECT_EQ(deleted[key::deleted_at].asString(), "2025-12-01T09:30:15.123Z");
    EXPECT_EQ(deleted[key::_hlc][key::deleted_at].asString(), hlcAt(1));

    applyMutation(rows, remove, context(1800000000000));
    applyMutation(rows, upsertRecord("tags", v7(1), R"({"name":"b"})", hlcAt(9)), context());
    EXPECT_TRUE(rows.get(Table::tags, v7(1)) == deleted);
}

TEST(ApplyStartTimer, StopsOnlyTheSameWorkspacesRunningEntry) {
    VectorRows rows;
    rows.put(Table::time_entries, entry(v7(1), "2026-12-01T08:00:00.000Z", "null"));
    rows.put(Table::time_entries, entry(v7(2), "2026-12-01T08:00:00.000Z", "null", "", kOtherWs));
    rows.put(Table::time_entries,
             entry(v7(3), "2026-12-01T08:00:00.000Z", "null", "", kWs, kOtherUser));
    applyMutation(rows, startRecord(v7(4), "2026-12-01T09:00:00.700Z", hlcAt(9)), context());

    Row stopped = rows.get(Table::time_entries, v7(1));
    EXPECT_EQ(stopped[key::end_at].asString(), "2026-12-01T09:00:00.000Z");
    EXPECT_EQ(stopped[key::end_src].asString(), "auto");
    EXPECT_EQ(stopped[key::_hlc][key::end_at].asString(), hlcAt(9));
    EXPECT_TRUE(rows.get(Table::time_entries, v7(2))[key::end_at].isNull());
    EXPECT_TRUE(rows.get(Table::time_entries, v7(3))[key::end_at].isNull());

    Row started = rows.get(Table::time_entries, v7(4));
    EXPECT_EQ(started[key::start_at].asString(), "2026-12-01T09:00:00.000Z");
    EXPECT_TRUE(started[key::end_at].isNull());
    EXPECT_TRUE(started[key::end_src].isNull());
    EXPECT_EQ(started[key::source].asString(), "desktop");
    EXPECT_EQ(started[key::type].asString(), "regular");
    EXPECT_EQ(started.view().size(), 18u);
}

TEST(ApplyStartTimer, EarlierStartFillsTheGapBeforeTheRunningEntry) {
    VectorRows rows;
    Row running = entry(v7(1), "2026-12-01T09:00:00.000Z", "null");
    rows.put(Table::time_entries, running);
    applyMutation(rows, startRecord(v7(2), "2026-12-01T08:00:00Z", hlcAt(9)), context());
    EXPECT_TRUE(rows.get(Table::time_entries, v7(1)) == running);
    Row gap = rows.get(Table::time_entries, v7(2));
    EXPECT_EQ(gap[key::end_at].asString(), "2026-12-01T09:00:00.000Z");
    EXPECT_EQ(gap[key::end_src].asString(), "auto");
}

TEST(ApplyStartTimer, ExistingIdIsLeftAloneEvenWhenDeleted) {
    VectorRows rows;
    Row deleted = entry(v7(1), "2026-12-01T07:00:00.000Z", "null", R"(,"x":1)");
    deleted = row(R"({"id":")" + v7(1) + R"(","deleted_at":"2026-12-01T07:30:00.000Z"})");
    rows.put(Table::time_entries, deleted);
    applyMutation(rows, startRecord(v7(1), "2026-12-01T08:00:00Z", hlcAt(9)), context());
    EXPECT_TRUE(rows.get(Table::time_entries, v7(1)) == deleted);
}

TEST(ApplyStartTimer, BillableAndCustomFieldDefaults) {
    const std::string project = v7(20), task = v7(21), field = v7(22);
    struct Case {
        std::string taskBillable, projectBillable, workspaceBillable, recordBillable;
        bool expected;
    };
    const Case cases[] = {
        {"false", "true", "true", "null", false}, {"null", "true", "false", "null", true},
        {"null", "null", "true", "null", true},   {"null", "null", "false", "null", false},
        {"true", "true", "true", "false", false},
    };
    for (const auto& c : cases) {
        VectorRows rows;
        rows.put(Table::workspaces, row(R"({"id":")" + std::string(kWs) +
                                        R"(","settings":{"billing_defaults":{"billable":)" +
                                        c.workspaceBillable + "}}}"));
        rows.put(Table::projects, row(R"({"id":")" + project + R"(","billable_default":)" +
                                      c.projectBillable + "}"));
        rows.put(Table::tasks,
                 row(R"({"id":")" + task + R"(","billable":)" + c.taskBillable + "}"));
        rows.put(Table::custom_field_project_defaults,
                 row(R"({"id":")" + v7(30) + R"(","project_id":")" + project + R"(","field_id":")" +
                     field + R"(","value":"from project","deleted_at":null})"));
        rows.put(Table::custom_field_project_defaults,
                 row(R"({"id":")" + v7(31) + R"(","project_id":")" + project +
                     R"(","field_id":"other","value":1,"deleted_at":null})"));
        applyMutation(rows,
                      startRecord(v7(1), "2026-12-01T08:00:00Z", hlcAt(9), kWs,
                                  R"(,"project_id":")" + project + R"(","task_id":")" + task +
                                      R"(","billable":)" + c.recordBillable +
                                      R"(,"custom_fields":{"other":2})"),
                      context());
        Row started = rows.get(Table::time_entries, v7(1));
        EXPECT_EQ(started[key::billable].asBool(), c.expected);
        EXPECT_TRUE(started[key::custom_fields] ==
                    parseJson(R"({")" + field + R"(":"from project","other":2})").view());
    }
    VectorRows empty;
    EXPECT_FALSE(defaultBillable(empty, kWs, std::nullopt, std::nullopt));
}

TEST(ApplyStopTimer, NeverLengthensAStoppedEntry) {
    const std::string t0900 = "\"2026-12-01T09:00:00.000Z\"",
                      t1000 = "\"2026-12-01T10:00:00.000Z\"";
    struct Case {
        std::string end, endSrc, endStamp;  // the entry's end
        std::string stopAt, stopHlc;
        std::string expectedEnd, expectedSrc;
        bool stampsMove;
    };
    const Case cases[] = {
        {"null", "null", "", "2026-12-01T10:00:00.400Z", hlcAt(9), "2026-12-01T10:00:00.000Z",
         "stop", true},
        {"null", "null", "", "2026-12-01T07:00:00Z", hlcAt(9), "2026-12-01T08:00:00.000Z", "stop",
         true},
        // Nothing changes, so nothing is stamped either.
        {t1000, "\"stop\"", "", "2026-12-01T11:00:00Z", hlcAt(9), "2026-12-01T10:00:00.000Z",
         "stop", false},
        {t1000, "\"auto\"", "", "2026-12-01T09:00:00Z", hlcAt(9), "2026-12-01T09:00:00.000Z",
         "stop", true},
        {t0900, "\"edit\"", hlcAt(10), "2026-12-01T11:00:00Z", hlcAt(9), "2026-12-01T09:00:00.000Z",
         "edit", false},
        {t0900, "\"edit\"", hlcAt(8), "2026-12-01T11:00:00Z", hlcAt(9), "2026-12-01T11:00:00.000Z",
         "stop", true},
        {t0900, "null", hlcAt(8), "2026-12-01T11:00:00Z", hlcAt(9), "2026-12-01T11:00:00.000Z",
         "stop", true},
    };
    for (const auto& c : cases) {
        VectorRows rows;
        std::string extra = R"(,"end_src":)" + c.endSrc;
        Row original = entry(v7(1), "2026-12-01T08:00:00.000Z", c.end, extra);
        if (!c.endStamp.empty()) {
            original = Row(contracts::JsonObjectBuilder(original.view())
                               .set(key::_hlc, parseJson(R"({"*":")" + hlcAt(0) +
                                                         R"(","end_at":")" + c.endStamp + "\"}"))
                               .build());
        }
        rows.put(Table::time_entries, original);
        applyMutation(rows, stopRecord(v7(1), c.stopAt, c.stopHlc), context());
        Row after = rows.get(Table::time_entries, v7(1));
        EXPECT_EQ(after[key::end_at].asString(), c.expectedEnd) << c.end << " " << c.stopAt;
        EXPECT_EQ(after[key::end_src].asString(), c.expectedSrc) << c.end << " " << c.stopAt;
        EXPECT_EQ(after[key::_hlc][key::end_src].asString() == c.stopHlc, c.stampsMove);
        if (!c.stampsMove) {
            EXPECT_TRUE(after == original);
        }
    }
}

// A rule may change a column whose stamp is newer than the record: a stop that shortens an
// automatic stop made later. The change must outrank what it replaces, or replicas holding the
// automatic stop would keep it; and a stamp never moves backwards.
TEST(ApplyStopTimer, AShorteningStopOutranksTheStampItReplaces) {
    VectorRows rows;
    const std::string autoStamp = hlcAt(30, 7);
    rows.put(Table::time_entries,
             Row(contracts::JsonObjectBuilder(entry(v7(1), "2026-12-01T08:00:00.000Z",
                                                    "\"2026-12-01T10:21:35.000Z\"",
                                                    R"(,"end_src":"auto")")
                                                  .view())
                     .set(key::_hlc, parseJson(R"({"*":")" + hlcAt(0) + R"(","end_at":")" +
                                               autoStamp + R"(","end_src":")" + autoStamp + "\"}"))
                     .build()));
    const std::string stopStamp = "1700000020000:0000:0000000b";  // older, another device
    applyMutation(rows, stopRecord(v7(1), "2026-12-01T10:11:11Z", stopStamp), context());
    const Row after = rows.get(Table::time_entries, v7(1));
    EXPECT_EQ(after[key::end_at].asString(), "2026-12-01T10:11:11.000Z");
    EXPECT_EQ(after[key::end_src].asString(), "stop");
    const std::string successor = contracts::formatHlc(1700000030000, 8, "0000000b");
    EXPECT_EQ(after[key::_hlc][key::end_at].asString(), successor);
    EXPECT_EQ(after[key::_hlc][key::end_src].asString(), successor);
    EXPECT_GT(successor, autoStamp);
}

// An upsert edits a row; where the row is missing it may create it only from a whole patch,
// or an edit that outlived its row (a split the backend ignored) would make an entry without
// a start.
TEST(ApplyUpsert, CreatesOnlyWholeRows) {
    struct Case {
        const char* entity;
        const char* patch;
        const char* missing;  // nullptr: the row is created
    };
    const Case cases[] = {
        {"time_entries", R"({"description":"edited"})", "patch.start_at"},
        {"time_entries", R"({"start_at":null})", "patch.start_at"},
        {"time_entries", R"({"start_at":"2026-12-01T09:00:00Z"})", nullptr},
        {"tags", R"({"archived_at":null})", "patch.name"},
        {"tags", R"({"name":"t"})", nullptr},
        {"tasks", R"({"name":"t"})", "patch.project_id"},
    };
    for (const Case& c : cases) {
        const Json record = upsertRecord(c.entity, v7(1), c.patch, hlcAt(5));
        const auto missing = missingForInsert(record);
        EXPECT_EQ(missing ? missing->field : "", c.missing ? c.missing : "") << c.patch;
        VectorRows rows;
        applyMutation(rows, record, context());
        const Table table = *contracts::entityFromName(c.entity);
        EXPECT_EQ(static_cast<bool>(rows.get(table, v7(1))), c.missing == nullptr) << c.patch;
    }
}

TEST(ApplySplitEntry, CutsStrictlyInside) {
    struct Case {
        std::string end, at;
        bool splits;
    };
    const Case cases[] = {
        {"\"2026-12-01T10:00:00.000Z\"", "2026-12-01T08:00:00Z", false},
        {"\"2026-12-01T10:00:00.000Z\"", "2026-12-01T10:00:00Z", false},
        {"\"2026-12-01T10:00:00.000Z\"", "2026-12-01T09:00:00.900Z", true},
        {"null", "2026-12-01T09:00:00Z", true},
        {"null", "not a time", false},
    };
    for (const auto& c : cases) {
        VectorRows rows;
        rows.put(Table::time_entries, entry(v7(1), "2026-12-01T08:00:00.000Z", c.end,
                                            R"(,"description":"d","tag_ids":[")" + v7(7) +
                                                R"("],"end_src":null,"created_by":"someone")"));
        applyMutation(rows, splitRecord(v7(1), c.at, v7(2)), context());
        Row first = rows.get(Table::time_entries, v7(1));
        Row second = rows.get(Table::time_entries, v7(2));
        ASSERT_EQ(bool(second), c.splits) << c.at;
        if (!c.splits) continue;
        EXPECT_EQ(first[key::end_at].asString(), "2026-12-01T09:00:00.000Z");
        EXPECT_EQ(first[key::end_src].asString(), "edit");
        EXPECT_EQ(second[key::start_at].asString(), "2026-12-01T09:00:00.000Z");
        EXPECT_TRUE(second[key::end_at] == parseJson(c.end).view());
        EXPECT_EQ(second[key::description].asString(), "d");
        EXPECT_TRUE(second[key::tag_ids] == first[key::tag_ids]);
        EXPECT_EQ(second[key::created_by].asString(), kUser);
        EXPECT_EQ(toJsonText(second[key::_hlc]), R"({"*":")" + hlcAt(50) + "\"}");
    }
}

}  // namespace
}  // namespace orvanta::sync
