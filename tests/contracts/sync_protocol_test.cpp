#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

#include "contracts/known_keys.h"
#include "contracts/sync_protocol.h"
#include "contracts/value_types.h"

using namespace orvanta::contracts;

namespace {

constexpr const char* kDevice = "0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b";
constexpr const char* kWorkspace = "0190a5b2-7c3d-7e4f-9a1b-000000000001";
constexpr const char* kMutationA = "0190a5b2-7c3d-7e4f-aa1b-00000000000a";
constexpr const char* kMutationB = "0190a5b2-7c3d-7e4f-ba1b-00000000000b";
constexpr const char* kEntry = "0190a5b2-7c3d-7e4f-8a1b-0000000000e1";

template <typename T>
T accepted(Validated<T> result) {
    if (const auto* error = std::get_if<RecordError>(&result)) {
        ADD_FAILURE() << "refused: " << error->text();
        return T{};
    }
    return std::get<T>(std::move(result));
}

// Members are compared as a set: the writer orders them by key id, not by the order given.
testing::AssertionResult sameJson(JsonView actual, const std::string& expected) {
    if (actual == parseJson(expected).view()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << toJsonText(actual) << " differs from " << expected;
}

template <typename T>
std::string refusedField(const Validated<T>& result) {
    const auto* error = std::get_if<RecordError>(&result);
    return error ? error->field : "<accepted>";
}

const std::string kPushResponse = std::string(R"({
    "results": [
        {"mutation_id": ")") + kMutationA +
                                  R"(", "status": "applied",
         "row": {"id": ")" + kEntry +
                                  R"(", "description": "Design review", "custom_col": [1]},
         "backend_note": "dropped"},
        {"mutation_id": ")" + kMutationB +
                                  R"(", "status": "rejected", "code": "entry_locked",
         "message": "Locked by invoice", "row": null},
        {"mutation_id": ")" + kMutationB +
                                  R"(", "status": "duplicate"}
    ],
    "server_time": "2024-05-01T12:00:00.123+02:00",
    "extra": {"ignored": true}
})";

const std::string kPullResponse = std::string(R"({
    "changes": [
        {"t": "workspaces", "row": {"id": ")") +
                                  kWorkspace + R"(", "name": "Acme"}},
        {"t": "time_entries", "row": {"id": 17, "workspace_id": ")" +
                                  kWorkspace +
                                  R"(", "deleted_at": "2024-05-01T09:00:00Z"}, "op": "x"}
    ],
    "has_more": true,
    "next_after": {"txid": "18446744073709551616", "t": "time_entries", "id": ")" +
                                  kEntry +
                                  R"(", "extra": 1},
    "round_xmin": "99999999999999999999",
    "server_time": "2024-05-01T10:00:00Z",
    "epoch": 3,
    "purge_horizon": null,
    "stats": {"rows": 2}
})";

}  // namespace

TEST(SyncProtocol, PushResponseParsesEveryResultShape) {
    Json doc = parseJson(kPushResponse);
    const PushResponse response = accepted(validatePushResponse(doc));
    ASSERT_EQ(response.results.size(), 3u);
    EXPECT_EQ(response.serverTime, "2024-05-01T12:00:00.123+02:00");

    const PushResult& applied = response.results[0];
    EXPECT_EQ(applied.mutationId, kMutationA);
    EXPECT_EQ(applied.status, PushStatus::applied);
    EXPECT_FALSE(applied.code);
    EXPECT_FALSE(applied.message);
    ASSERT_TRUE(applied.row);
    // A row keeps every column, known or not; only the record's own fields are checked.
    EXPECT_TRUE(sameJson(*applied.row, std::string(R"({"id":")") + kEntry +
                                           R"(","description":"Design review","custom_col":[1]})"));

    const PushResult& rejected = response.results[1];
    EXPECT_EQ(rejected.status, PushStatus::rejected);
    EXPECT_EQ(rejected.code, ErrorCode::entry_locked);
    EXPECT_EQ(rejected.message, "Locked by invoice");
    ASSERT_TRUE(rejected.row);
    EXPECT_TRUE(rejected.row->isNull());

    const PushResult& duplicate = response.results[2];
    EXPECT_EQ(duplicate.status, PushStatus::duplicate);
    EXPECT_FALSE(duplicate.row) << "an absent row differs from a null one";
}

TEST(SyncProtocol, PullResponseParsesAPage) {
    Json doc = parseJson(kPullResponse);
    const PullResponse page = accepted(validatePullResponse(SharedText::of(toJsonText(doc))));
    ASSERT_EQ(page.changes.size(), 2u);
    EXPECT_EQ(page.changes[0].table, Table::workspaces);
    EXPECT_EQ(page.changes[0].row[key::name].asString(), "Acme");
    EXPECT_EQ(page.changes[1].table, Table::time_entries);
    EXPECT_EQ(page.changes[1].row[key::id].asInt(), 17);
    EXPECT_EQ(page.changes[1].row[key::deleted_at].asString(), "2024-05-01T09:00:00Z");
    EXPECT_TRUE(page.hasMore);
    ASSERT_TRUE(page.nextAfter);
    EXPECT_EQ(*page.nextAfter,
              (KeysetPosition{"18446744073709551616", Table::time_entries, kEntry}));
    EXPECT_EQ(page.roundXmin, "99999999999999999999");
    EXPECT_EQ(page.serverTime, "2024-05-01T10:00:00Z");
    EXPECT_EQ(page.epoch, 3);
    EXPECT_FALSE(page.purgeHorizon);

    // Rows outlive the response they came in.
    Row kept = page.changes[0].row;
    doc = Json();
    EXPECT_EQ(kept[key::id].asString(), kWorkspace);
}

// Each row is read from its own text in the page, which it keeps as the backend wrote it; a text
// that does not say plainly which row goes with which change is refused whole.
TEST(SyncProtocol, PullRowsKeepTheirTextFromThePage) {
    const std::string tail =
        R"(],"has_more":false,"next_after":null,"round_xmin":"7",)"
        R"("server_time":"2024-05-01T10:00:00Z","epoch":1,"purge_horizon":null})";
    const std::string first = R"({ "id" : "a",  "name":"caf\u00e9" })";
    const std::string second = R"({"id":"b","_hlc":{"*":"1"}})";
    const PullResponse page = accepted(validatePullResponse(
        SharedText::of(R"({"changes":[{"t":"tags","row":)" + first + R"(},{"row":)" + second +
                       R"(,"t":"tags","note":{"row":{}}} )" + tail)));
    ASSERT_EQ(page.changes.size(), 2u);
    EXPECT_EQ(page.changes[0].text.text, first);
    EXPECT_EQ(page.changes[0].row[key::name].asString(), "caf\xc3\xa9");
    EXPECT_EQ(page.changes[1].text.text, second);
    EXPECT_EQ(page.changes[1].row[key::id].asString(), "b");

    const std::string refused[] = {
        R"({"changes":[{"t":"tags","row":{"id":"a"},"row":{"id":"b"}})" + tail,
        R"({"changes":[{"t":"tags","row":{"id":"a"}}],"changes":[)" + tail,
        R"({"changes":[{"t":"tags","row":{"id":"a",}})" + tail,
        R"({"changes":[{"t":"tags","row":{"id":"a"}})",
    };
    for (const std::string& text : refused) {
        EXPECT_TRUE(std::holds_alternative<RecordError>(validatePullResponse(SharedText::of(text))))
            << text;
    }
}

TEST(SyncProtocol, LastPullPageNeedsNoPosition) {
    Json doc = JsonObjectBuilder(parseJson(kPullResponse))
                   .set(key::has_more, Json(false))
                   .set(key::next_after, Json())
                   .set(key::purge_horizon, Json::string("42"))
                   .set(key::changes, parseJson("[]"))
                   .build();
    const PullResponse page = accepted(validatePullResponse(SharedText::of(toJsonText(doc))));
    EXPECT_FALSE(page.hasMore);
    EXPECT_FALSE(page.nextAfter);
    EXPECT_EQ(page.purgeHorizon, "42");
    EXPECT_TRUE(page.changes.empty());
}

TEST(SyncProtocol, MismatchedResponsesAreRefusedWhole) {
    enum Kind { push, pull };
    struct Case {
        Kind kind;
        Key member;
        const char* value;  // JSON text; nullptr removes the member
        const char* field;
    };
    const std::string goodResult =
        std::string(R"({"mutation_id":")") + kMutationA + R"(","status":"applied"})";
    auto results = [&](const std::string& bad) { return "[" + goodResult + "," + bad + "]"; };
    auto result = [](const std::string& members) {
        return std::string(R"([{"mutation_id":")") + kMutationA + R"(",)" + members + "}]";
    };
    const std::string statusOk =
        results(std::string(R"({"mutation_id":")") + kMutationB + R"(","status":"ok"})");
    const std::string unknownCode = result(R"("status":"rejected","code":"teapot")");
    const std::string nullCode = result(R"("status":"rejected","code":null)");
    const std::string textRow = result(R"("status":"applied","row":"{}")");
    const std::string numericMessage = result(R"("status":"rejected","message":5)");
    const std::string badMutationId = R"([{"mutation_id":"m-1","status":"applied"}])";
    const std::string notAnEntity =
        std::string(R"([{"t":"invitations","row":{"id":")") + kEntry + R"("}}])";
    const std::string arrayRow = R"([{"t":"tags","row":[]}])";
    const std::string rowWithoutId = R"([{"t":"tags","row":{"name":"x"}}])";
    const std::string boolId = R"([{"t":"tags","row":{"id":true}}])";
    const std::string badPositionId =
        R"({"txid":"1","t":"tags","id":"0190a5b2-7c3d-7e4f-8a1b-2c3d4e5f6a7"})";

    const Case cases[] = {
        {push, key::server_time, nullptr, "server_time"},
        {push, key::server_time, R"("2024-05-01 10:00:00Z")", "server_time"},
        {push, key::server_time, R"("2024-02-30T10:00:00Z")", "server_time"},
        {push, key::results, nullptr, "results"},
        {push, key::results, R"({})", "results"},
        {push, key::results, statusOk.c_str(), "results[1].status"},
        {push, key::results, unknownCode.c_str(), "results[0].code"},
        {push, key::results, nullCode.c_str(), "results[0].code"},
        {push, key::results, textRow.c_str(), "results[0].row"},
        {push, key::results, numericMessage.c_str(), "results[0].message"},
        {push, key::results, badMutationId.c_str(), "results[0].mutation_id"},
        {push, key::results, "[null]", "results[0]"},
        {pull, key::next_after, "null", "next_after"},
        {pull, key::next_after, nullptr, "next_after"},
        {pull, key::next_after, badPositionId.c_str(), "next_after.id"},
        {pull, key::next_after, R"({"txid":"1","t":"devices","id":"x"})", "next_after.t"},
        {pull, key::changes, notAnEntity.c_str(), "changes[0].t"},
        {pull, key::changes, arrayRow.c_str(), "changes[0].row"},
        {pull, key::changes, rowWithoutId.c_str(), "changes[0].row.id"},
        {pull, key::changes, boolId.c_str(), "changes[0].row.id"},
        {pull, key::has_more, "1", "has_more"},
        {pull, key::round_xmin, "12", "round_xmin"},
        {pull, key::round_xmin, R"("")", "round_xmin"},
        {pull, key::round_xmin, R"("-1")", "round_xmin"},
        {pull, key::round_xmin, R"("123456789012345678901")", "round_xmin"},
        {pull, key::purge_horizon, nullptr, "purge_horizon"},
        {pull, key::purge_horizon, R"("1e3")", "purge_horizon"},
        {pull, key::epoch, "-1", "epoch"},
        {pull, key::epoch, "1.5", "epoch"},
        {pull, key::epoch, R"("3")", "epoch"},
    };
    const Json pushBase = parseJson(kPushResponse);
    const Json pullBase = parseJson(kPullResponse);
    for (const Case& c : cases) {
        JsonObjectBuilder doc(c.kind == push ? pushBase : pullBase);
        if (c.value) {
            doc.set(c.member, parseJson(c.value));
        } else {
            doc.remove(c.member);
        }
        const Json bad = doc.build();
        const std::string field =
            c.kind == push ? refusedField(validatePushResponse(bad))
                           : refusedField(validatePullResponse(SharedText::of(toJsonText(bad))));
        EXPECT_EQ(field, c.field) << c.member.name() << " = " << (c.value ? c.value : "<absent>");
    }

    for (const char* notAnObject : {"null", "[]", R"("x")"}) {
        auto refused = validatePullResponse(SharedText::of(notAnObject));
        ASSERT_TRUE(std::holds_alternative<RecordError>(refused)) << notAnObject;
        EXPECT_EQ(std::get<RecordError>(refused).text(), "must be an object");
    }
}

TEST(SyncProtocol, TxidsCompareAsIntegers) {
    EXPECT_LT(compareTxid("9", "10"), 0);
    EXPECT_GT(compareTxid("99999999999999999999", "99999999999999999998"), 0);
    EXPECT_GT(compareTxid("18446744073709551616", "18446744073709551615"), 0);
    EXPECT_EQ(compareTxid("007", "7"), 0);
}

TEST(SyncProtocol, ErrorCodesRoundTripWithTheirTexts) {
    struct Case {
        ErrorCode code;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {ErrorCode::unauthenticated, "unauthenticated", "Please sign in again."},
        {ErrorCode::forbidden, "forbidden", "You don't have permission to do that."},
        {ErrorCode::not_found, "not_found", "We couldn't find that."},
        {ErrorCode::validation_failed, "validation_failed", "Some details are not valid."},
        {ErrorCode::required_field_missing, "required_field_missing",
         "Fill in the required fields first."},
        {ErrorCode::conflict_name_taken, "conflict_name_taken", "That name is already used."},
        {ErrorCode::deleted, "deleted", "This item was deleted."},
        {ErrorCode::entry_locked, "entry_locked", "This time entry is locked."},
        {ErrorCode::rate_limited, "rate_limited", "Too many requests. Try again shortly."},
        {ErrorCode::protocol_outdated, "protocol_outdated", "Update the app to keep syncing."},
        {ErrorCode::internal, "internal", "Something went wrong on our side."},
        {ErrorCode::idempotency_key_reused, "idempotency_key_reused",
         "This Idempotency-Key was already used for a different request."},
        {ErrorCode::payload_too_large, "payload_too_large", "The request is too large."},
    };
    static_assert(std::size(cases) == kErrorCodeCount);
    for (const Case& c : cases) {
        EXPECT_EQ(errorCodeName(c.code), c.name);
        EXPECT_EQ(errorCodeFromName(c.name), c.code);
        EXPECT_EQ(errorCodeText(c.code), c.text);
    }
    for (const char* unknown : {"", "Forbidden", "not found", "errors.internal", "internal "}) {
        EXPECT_FALSE(errorCodeFromName(unknown)) << unknown;
    }
}

TEST(SyncProtocol, ErrorBodyReadsOnlyKnownCodes) {
    auto known = readErrorBody(parseJson(
        R"({"type":"about:blank","title":"Locked","status":409,"detail":"Invoiced",
            "code":"entry_locked","request_id":"r","lock_reason":"invoiced"})"));
    ASSERT_TRUE(known);
    EXPECT_EQ(known->code, ErrorCode::entry_locked);
    EXPECT_EQ(known->title, "Locked");
    EXPECT_EQ(known->detail, "Invoiced");

    auto unknown = readErrorBody(parseJson(R"({"code":"brand_new","title":"New"})"));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->code);
    EXPECT_EQ(unknown->title, "New");
    EXPECT_FALSE(unknown->detail);

    EXPECT_FALSE(readErrorBody(parseJson(R"(["code","internal"])")));
    EXPECT_FALSE(readErrorBody(JsonView()));
}

TEST(SyncProtocol, PushRequestShapeAndLimits) {
    Json mutation = parseJson(R"({"op":"delete"})");
    PushRequest request{kDevice, kProtocolVersion, {mutation, mutation}};
    const Json sent = request.toJson();
    EXPECT_TRUE(
        sameJson(sent, std::string(R"({"device_id":")") + kDevice +
                           R"(","protocol":1,"mutations":[{"op":"delete"},{"op":"delete"}]})"));
    const PushRequest back = accepted(validatePushRequest(sent));
    EXPECT_EQ(back.deviceId, kDevice);
    EXPECT_EQ(back.protocol, 1);
    ASSERT_EQ(back.mutations.size(), 2u);
    EXPECT_EQ(back.mutations[1].view(), mutation.view());

    auto withMutations = [&](size_t count) {
        request.mutations.assign(count, mutation);
        return request.toJson();
    };
    EXPECT_TRUE(std::holds_alternative<PushRequest>(validatePushRequest(withMutations(200))));
    EXPECT_EQ(refusedField(validatePushRequest(withMutations(201))), "mutations");
    EXPECT_EQ(refusedField(validatePushRequest(withMutations(0))), "mutations");

    const Json base = withMutations(1);
    struct Case {
        Key member;
        const char* value;
        const char* field;
    };
    const Case cases[] = {
        {key::mutations, R"([{}, 5])", "mutations[1]"},
        {key::protocol, R"("1")", "protocol"},
        {key::protocol, "1.5", "protocol"},
        {key::device_id, R"("device-1")", "device_id"},
    };
    for (const Case& c : cases) {
        const Json bad = JsonObjectBuilder(base).set(c.member, parseJson(c.value)).build();
        EXPECT_EQ(refusedField(validatePushRequest(bad)), c.field) << c.value;
    }
}

TEST(SyncProtocol, PullRequestShapeAndDefaults) {
    PullRequest userStream{kDevice, std::nullopt, std::nullopt, std::nullopt, kPullPageSize};
    EXPECT_TRUE(sameJson(userStream.toJson(),
                         std::string(R"({"device_id":")") + kDevice +
                             R"(","workspace_id":null,"cursor":null,"after":null,"limit":1000})"));

    PullRequest nextPage{kDevice, kWorkspace, "10",
                         KeysetPosition{"12", Table::time_entries, kEntry}, 50};
    const Json sent = nextPage.toJson();
    EXPECT_TRUE(
        sameJson(sent[key::after],
                 std::string(R"({"txid":"12","t":"time_entries","id":")") + kEntry + R"("})"));
    const PullRequest back = accepted(validatePullRequest(sent));
    EXPECT_EQ(back.workspaceId, kWorkspace);
    EXPECT_EQ(back.cursor, "10");
    EXPECT_EQ(back.after, nextPage.after);
    EXPECT_EQ(back.limit, 50);

    const Json withoutLimit = JsonObjectBuilder(sent).remove(key::limit).build();
    EXPECT_EQ(accepted(validatePullRequest(withoutLimit)).limit, kPullPageSize);

    struct Case {
        Key member;
        const char* value;  // nullptr removes the member
        const char* field;
    };
    const Case cases[] = {
        {key::limit, "0", "limit"},
        {key::limit, "1001", "limit"},
        {key::limit, "null", "limit"},
        {key::cursor, "10", "cursor"},
        {key::cursor, nullptr, "cursor"},
        {key::workspace_id, R"("")", "workspace_id"},
        {key::after, R"({"txid":"12","t":"time_entries"})", "after.id"},
    };
    for (const Case& c : cases) {
        JsonObjectBuilder bad(sent);
        if (c.value) {
            bad.set(c.member, parseJson(c.value));
        } else {
            bad.remove(c.member);
        }
        EXPECT_EQ(refusedField(validatePullRequest(bad.build())), c.field)
            << c.member.name() << " = " << (c.value ? c.value : "<absent>");
    }
}
