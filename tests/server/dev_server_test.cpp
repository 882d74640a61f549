/*
 * Runs a development sync server through its HTTP calls and checks sign-in, pushes, pulls, device
 * links and pages, then tests its SQLite and PostgreSQL stores directly. The server tests share a
 * fixture: a request goes out through call, rpc or pushOne, or through a client engine's sync, and
 * the test then compares the answer with the rows read through admin. Rows that a push could not
 * create are written through writer inside admin->write. Time is the fixture's wall value in
 * milliseconds, so limits and expiry are reached by adding to it rather than by waiting. The store
 * tests at the end open databases themselves, and the PostgreSQL ones are skipped when no cluster
 * is at hand.
 */
#include <gtest/gtest.h>

#include <set>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

#include "admin.h"
#include "contracts/entry_rules.h"
#include "contracts/hlc.h"
#include "contracts/sync_limits.h"
#include "contracts/value_types.h"
#include "postgres_server_db.h"
#include "server_fixture.h"
#include "sqlite_server_db.h"
#include "support/postgres_database.h"

namespace orvanta::devserver {
namespace {

using namespace testing;
namespace key = contracts::key;
using contracts::Key;
using contracts::toJsonText;

// Workspace and cursor are pasted in as JSON text, not as strings: "null" becomes a JSON null,
// while a workspace id must first go through quoted(). p_after stays null, so this always asks for
// the first page; the paging test builds its own arguments.
std::string pullArgs(const std::string& workspace, const std::string& cursor = "null",
                     int limit = 1000) {
    return R"({"p_device_id":"01890000-0000-7000-8000-000000000001","p_workspace_id":)" +
           workspace + R"(,"p_cursor":)" + cursor + R"(,"p_after":null,"p_limit":)" +
           std::to_string(limit) + "}";
}

// Takes plain ids and quotes them itself, unlike pullArgs. The name goes into the JSON unescaped,
// so it must hold no quote or backslash.
std::string upsertTag(const std::string& mutationId, const std::string& workspace,
                      const std::string& tagId, const std::string& name) {
    // The workspace appears twice, once on the mutation and once as a column of the new tag, and
    // both get the same id.
    return upsert(mutationId, "tags", quoted(workspace), tagId,
                  R"({"name":")" + name + R"(","workspace_id":")" + workspace + "\"}");
}

// Suits a push of one mutation, whose verdict is the first and only result. Callers read the view
// within the same expression or copy it into a Json, since the answer it is taken from is often a
// temporary.
JsonView firstResult(const Json& body) {
    return body[key::results].at(0);
}

// Follows one session through its life: password, access token, expiry, renewal, global sign-out.
// Each step uses the tokens of the one before, so the order cannot be changed.
TEST_F(ServerTest, PasswordRefreshUserAndLogout) {
    const std::string user = addUser("ann@orvanta.test");
    EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=password",
                   R"({"email":"ann@orvanta.test","password":"wrong-password"})")
                  .status,
              400);
    // The password is right this time, so the refusal can only come from the missing key.
    EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=password",
                   R"({"email":"ann@orvanta.test","password":"password-1"})", std::nullopt, false)
                  .status,
              401);  // no publishable key

    const Json session = signIn("ann@orvanta.test");
    const std::string access(session[key::access_token].asString());
    const std::string refresh(session[key::refresh_token].asString());
    ASSERT_FALSE(access.empty());
    HttpResult me = call("GET", "/auth/v1/user", {}, access);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.json()[key::id].asString(), user);

    // A forged signature and an expired token are refused.
    for (size_t fromEnd : {1, 10}) {  // the last character also carries unused bits
        // Each round starts from the real token again, so exactly one character differs.
        std::string forged = access;
        char& c = forged[forged.size() - fromEnd];
        // The replacement always differs from the original: an A becomes B and anything else
        // becomes A. In base64 A and B differ only in the lowest bit, the kind of bit that may go
        // unused in a last character, and even that change must be refused.
        c = c == 'A' ? 'B' : 'A';
        EXPECT_EQ(call("GET", "/auth/v1/user", {}, forged).status, 401) << fromEnd;
    }
    // Moves the clock 601 seconds on, past the life of the access token. The refresh token must
    // outlive it, as the renewal below depends on that.
    wall += 601 * 1000;
    EXPECT_EQ(call("GET", "/auth/v1/user", {}, access).status, 401);
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), access).status, 401);

    // The refresh token renews the session.
    HttpResult renewed = call("POST", "/auth/v1/token?grant_type=refresh_token",
                              QByteArray::fromStdString(R"({"refresh_token":")" + refresh + "\"}"));
    ASSERT_EQ(renewed.status, 200);
    // The old access token has expired, so the sign-out below has to be made with this one.
    const std::string fresh(renewed.json()[key::access_token].asString());
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), fresh).status, 200);

    // Signing out everywhere ends every refresh token.
    const std::string next(renewed.json()[key::refresh_token].asString());
    // After this the refused refresh uses the newest token, not the one already spent on the
    // renewal, so the 400 shows the effect of signing out and not of reuse.
    EXPECT_EQ(call("POST", "/auth/v1/logout?scope=global", {}, fresh).status, 204);
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), fresh).status, 401);  // its access token ends too
    EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=refresh_token",
                   QByteArray::fromStdString(R"({"refresh_token":")" + next + "\"}"))
                  .status,
              400);
}

// Log lines written while it lives, with their categories.
class LogCapture {
public:
    struct Line {
        std::string category;
        std::string text;
    };

    // qInstallMessageHandler returns the handler it replaces, which the destructor puts back. The
    // list is cleared here because it outlives each capture and could still hold the lines of an
    // earlier one.
    LogCapture() : previous_(qInstallMessageHandler(&LogCapture::record)) { lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    // Qt's message handler is a plain function without a context pointer, so the lines have to
    // live in static storage. Captures therefore share one list, and two alive at once would mix
    // their lines.
    static std::vector<Line>& lines() {
        static std::vector<Line> captured;
        return captured;
    }

private:
    // The category may be null, and a std::string must not be built from a null pointer, so it
    // becomes an empty string. Messages caught here are not passed on to the previous handler.
    static void record(QtMsgType, const QMessageLogContext& context, const QString& message) {
        lines().push_back({context.category ? context.category : "", message.toStdString()});
    }

    QtMessageHandler previous_;
};

// Opens two sessions for the same user: the first has its refresh token used twice, the other
// stands by to show that the damage stays within one session.
TEST_F(ServerTest, AReusedRefreshTokenEndsItsSession) {
    addUser("ann@orvanta.test");
    const Json first = signIn("ann@orvanta.test");
    const Json other = signIn("ann@orvanta.test");
    // Copies the token out as a string, so it can be joined into a request or searched for in the
    // log.
    auto text = [](const Json& session, const char* name) {
        return std::string(session[Key::intern(name)].asString());
    };
    auto refresh = [&](const Json& session) {
        return call("POST", "/auth/v1/token?grant_type=refresh_token",
                    QByteArray::fromStdString(R"({"refresh_token":")" +
                                              text(session, "refresh_token") + "\"}"));
    };
    // The first use is legitimate. It spends the token held in first and yields a new pair, so
    // every later refresh(first) counts as a reuse.
    const HttpResult rotated = refresh(first);
    ASSERT_EQ(rotated.status, 200);

    // Capturing starts only now, after the sign-ins and the rotation, so the lines checked below
    // come from the reuse and what follows it.
    LogCapture log;
    // Whoever holds the used token copied it: the rotated-to token and every access token of
    // that session end with it.
    EXPECT_EQ(refresh(first).status, 400);
    EXPECT_EQ(refresh(rotated.json()).status, 400);
    // Both access tokens were still within their lifetime, as the clock has not moved, so the 401
    // comes from the ended session and not from expiry.
    for (const Json& session : {first, rotated.json()}) {
        EXPECT_EQ(rpc("sync_pull", pullArgs("null"), text(session, "access_token")).status, 401);
    }
    // The user's other sessions go on.
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), text(other, "access_token")).status, 200);
    EXPECT_EQ(refresh(other).status, 200);

    // The reuse is logged, without the token.
    const auto& lines = LogCapture::lines();
    // Only the category is checked, so the wording of the message can change without breaking the
    // test.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogCapture::Line& line) {
        return line.category == "orvanta.devserver";
    }));
    // Looks through all captured lines, of any category, for both the spent token and the one it
    // was rotated to.
    for (const LogCapture::Line& line : lines) {
        for (const Json& session : {first, rotated.json()}) {
            EXPECT_EQ(line.text.find(text(session, "refresh_token")), std::string::npos);
        }
    }
}

// Each account costs a password hash, so sign-ups are throttled whether or not they succeed.
TEST_F(ServerTest, SignUpsAreThrottledPerMinute) {
    // The form is one the server refuses with 400, so no account is ever made. The attempts still
    // count, which is what the limit has to do.
    auto attempt = [&] {
        return call("POST", "/signup", "email=nobody%40orvanta.test&password=short", std::nullopt,
                    true, "application/x-www-form-urlencoded");
    };
    // Twenty attempts get through to the form's own refusal and the twenty-first gets 429. The
    // clock stands still meanwhile, so all of them fall within the same minute.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(attempt().status, 400) << i;
    EXPECT_EQ(attempt().status, 429);
    // A minute later the answer is 400 again: the attempt reaches the form check instead of being
    // stopped before it.
    wall += 60 * 1000;
    EXPECT_EQ(attempt().status, 400);
}

// First checks which status values a fault may be given, then that an accepted fault really
// changes an answer.
TEST_F(ServerTest, InjectedFaultsTakeOnlyHttpStatuses) {
    struct Case {
        const char* status;
        int answer;
    };
    // 100 and 599 are the outermost accepted values, with 99 and 600 just past them. 4294967799 is
    // 2^32 + 503, so a number cut down to 32 bits would pass as 503; it has to be refused before
    // any narrowing.
    const Case cases[] = {{"100", 204},     {"503", 204},  {"599", 204},       {"99", 400},
                          {"600", 400},     {"0", 400},    {"-503", 400},      {"503.5", 400},
                          {"\"503\"", 400}, {"null", 400}, {"4294967799", 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The status is pasted in as raw JSON, which lets the table send a string, a null or a
        // fraction. The path is one no test requests, so the accepted faults never strike.
        const HttpResult added = call(
            "POST", "/__dev/faults", QByteArray(R"({"path":"/unused","status":)") + c.status + "}");
        EXPECT_EQ(added.status, c.answer);
        if (c.answer == 400) {
            EXPECT_FALSE(added.json()[key::message].asString().empty());
        }
    }

    addUser("ann@orvanta.test");
    const std::string token = accessToken("ann@orvanta.test");
    // With no count given, the fault strikes one request: the first pull gets 503 and the second
    // is answered normally.
    EXPECT_EQ(
        call("POST", "/__dev/faults", R"({"path":"/rest/v1/rpc/sync_pull","status":503})").status,
        204);
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), token).status, 503);
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), token).status, 200);
}

// Requests refused as a whole, by HTTP status, before any single mutation is judged. The first
// three carry a valid token, so their refusals are not about who is asking.
TEST_F(ServerTest, RequestShapeFailures) {
    addUser("ann@orvanta.test");
    const std::string token = accessToken("ann@orvanta.test");
    // The second argument, which the other tests leave at its default, is what turns this push
    // into one from an outdated client.
    HttpResult outdated = rpc("sync_push", pushArgs("{}", 2), token);
    EXPECT_EQ(outdated.status, 426);
    EXPECT_EQ(outdated.json()[key::code].asString(), "PT426");
    // One byte over a million. Blanks alone are not valid JSON either, so getting 413 rather than
    // 400 shows that the size is judged before the body is parsed.
    HttpResult large = rpc("sync_pull", std::string(1000001, ' '), token);
    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(large.json()[key::code].asString(), "PT413");
    // Valid JSON, but an array where an object of arguments is expected.
    EXPECT_EQ(rpc("sync_pull", "[]", token).status, 400);
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), "not-a-token").status, 401);
}

// Bob tries to reach Ann's data first as a stranger and then as a plain member of her workspace.
// Membership widens what he sees, to a second workspace, but not what he may do to her timer,
// profile or role.
TEST_F(ServerTest, TwoUsersNeverSeeOrChangeEachOthersRows) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string bob = addUser("bob@orvanta.test");
    const std::string annWorkspace = personalWorkspace(ann);
    auto annClient = client("ann@orvanta.test", ann, 1);
    auto bobClient = client("bob@orvanta.test", bob, 2);

    // startTimer answers with either the new row or an error, so the variant is checked before the
    // entry's id is taken from it.
    auto started = annClient->engine->startTimer({.workspaceId = annWorkspace, .tz = "UTC"});
    ASSERT_TRUE(std::holds_alternative<Json>(started));
    const std::string entry(std::get<Json>(started)[key::id].asString());
    EXPECT_TRUE(annClient->sync().complete);
    EXPECT_TRUE(bobClient->sync().complete);
    EXPECT_TRUE(bobClient->engine->rows(Table::time_entries).empty());
    // The one workspace is Bob's own personal one; the count rises to two at the end, once he is a
    // member of Ann's.
    EXPECT_TRUE(bobClient->engine->rows(Table::workspaces).size() == 1);

    // Bob may not read Ann's workspace, nor write into it.
    const std::string bobToken = *bobClient->token;
    // A pull is refused as a whole with an HTTP status. The code 42501 is PostgreSQL's SQLSTATE
    // for insufficient privilege.
    HttpResult forbidden = rpc("sync_pull", pullArgs(quoted(annWorkspace)), bobToken);
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_EQ(forbidden.json()[key::code].asString(), "42501");
    // A push gives its verdict in the mutation's own result instead. The row is null, so the
    // refusal shows Bob nothing of a workspace he cannot read.
    HttpResult refused = rpc("sync_push",
                             pushArgs(upsertTag(contracts::newUuidV7(wall), annWorkspace,
                                                contracts::newUuidV7(wall), "x")),
                             bobToken);
    EXPECT_EQ(firstResult(refused.json())[key::status].asString(), "rejected");
    EXPECT_EQ(firstResult(refused.json())[key::code].asString(), "forbidden");
    EXPECT_TRUE(firstResult(refused.json())[key::row].isNull());

    // Even as a member of Ann's workspace, Bob cannot stop Ann's timer.
    admin->write([&](int64_t txid) {
        addMembership(*writer, annWorkspace, bob, "member", txid);
        return true;
    });
    // Written out by hand because the upsert helper only builds upserts, and stopping a timer is
    // an operation of its own.
    HttpResult stop =
        rpc("sync_push",
            pushArgs(R"({"op":"stop_timer","mutation_id":")" + contracts::newUuidV7(wall) +
                     R"(","workspace_id":")" + annWorkspace +
                     R"(","hlc":"1800000000100:0000:0000000b","id":")" + entry +
                     R"(","end_at":"2027-01-01T00:00:00Z"})"),
            bobToken);
    EXPECT_EQ(firstResult(stop.json())[key::code].asString(), "forbidden");
    EXPECT_TRUE(firstResult(stop.json())[key::row].isNull());  // nor learn anything of it

    // Nor move his own row onto hers, nor change memberships as a plain member.
    const Json overwrite = pushOne(
        upsert(contracts::newUuidV7(wall), "profiles", "null", bob,
               R"({"id":")" + ann + R"(","full_name":"Mallory"})", "1800000000200:0000:0000000b"),
        bobToken);
    EXPECT_EQ(overwrite[key::code].asString(), "forbidden");
    EXPECT_EQ(admin->row(Table::profiles, ann)[key::full_name].asString(), "User");
    // Bob aims at Ann's membership, not his own, in a workspace where she is the owner.
    const Json demote =
        pushOne(upsert(contracts::newUuidV7(wall), "memberships", quoted(annWorkspace),
                       membershipId(annWorkspace, ann), R"({"status":"deactivated"})",
                       "1800000000200:0000:0000000b"),
                bobToken);
    EXPECT_EQ(demote[key::code].asString(), "forbidden");
    EXPECT_TRUE(admin->isActiveMember(annWorkspace, ann));
    // After this sync the shared workspace has reached Bob's device, yet Ann's entry has not: a
    // member pulls only his own time entries.
    EXPECT_TRUE(bobClient->sync().complete);
    EXPECT_TRUE(bobClient->engine->rows(Table::time_entries).empty());  // own scope only
    EXPECT_EQ(bobClient->engine->rows(Table::workspaces).size(), 2u);
}

// Each push breaks one rule and leaves the rest in order, so the code in the answer can be tied to
// that rule. The profile change at the end is the one that must pass.
TEST_F(ServerTest, ColumnRightsTypesAndHiddenColumns) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string token = accessToken("ann@orvanta.test");
    auto push = [&](const std::string& mutation) { return pushOne(mutation, token); };
    const std::string entryId = contracts::newUuidV7(wall);
    // duration_s is a column that clients may not write. The start time beside it is fine, yet the
    // mutation is refused as a whole.
    const Json ownedColumn =
        push(R"({"op":"upsert","mutation_id":")" + contracts::newUuidV7(wall) +
             R"(","workspace_id":")" + ws +
             R"(","hlc":"1800000000000:0000:0000000a",)"
             R"("entity":"time_entries","id":")" +
             entryId + R"(","patch":{"duration_s":5,"start_at":"2027-01-01T00:00:00Z"}})");
    EXPECT_EQ(ownedColumn[key::code].asString(), "forbidden");
    // A name of three blanks has the right type but says nothing, so it fails validation rather
    // than rights.
    const Json badType =
        push(upsertTag(contracts::newUuidV7(wall), ws, contracts::newUuidV7(wall), "   "));
    EXPECT_EQ(badType[key::code].asString(), "validation_failed");
    // The project id is newly made and belongs to no project. The message has to name the column,
    // which tells the sender which of the many fields was wrong.
    const Json foreignProject = push(
        R"({"op":"start_timer","mutation_id":")" + contracts::newUuidV7(wall) +
        R"(","workspace_id":")" + ws + R"(","hlc":"1800000000000:0000:0000000a","id":")" +
        contracts::newUuidV7(wall) + R"(","start_at":"2027-01-01T00:00:00Z","project_id":")" +
        contracts::newUuidV7(wall) +
        R"(","task_id":null,"description":"","tag_ids":[],"billable":null,"custom_fields":{},"tz":"UTC"})");
    EXPECT_EQ(foreignProject[key::code].asString(), "validation_failed");
    EXPECT_NE(foreignProject[key::message].asString().find("project_id"), std::string_view::npos);
    // A profile belongs to no workspace, hence the null workspace_id.
    const Json profile =
        push(R"({"op":"upsert","mutation_id":")" + contracts::newUuidV7(wall) +
             R"(","workspace_id":null,"hlc":"1800000000000:0000:0000000a","entity":"profiles",)"
             R"("id":")" +
             ann + R"(","patch":{"full_name":"Ann B."}})");
    EXPECT_EQ(profile[key::status].asString(), "applied");
    EXPECT_EQ(profile[key::row][key::full_name].asString(), "Ann B.");

    // A rate stored on the membership never leaves the server.
    Row membership;
    // Returning false stops after the first row. That is enough here, since Ann is the only
    // account the test adds.
    admin->forEachRow(Table::memberships, [&](const Row& r) {
        membership = r;
        return false;
    });
    // The new row is built from the stored one, so the other columns keep their values and only
    // the rate is added. The write goes straight to the store, past the column rights a push is
    // held to.
    admin->write([&](int64_t txid) {
        writer->put(Table::memberships,
                    contracts::JsonObjectBuilder(membership.view())
                        .set(key::hourly_rate_minor, Json(9000))
                        .build(),
                    ann, txid);
        return true;
    });
    // Searches the raw text, so the column would be found at any depth. The second check shows
    // that memberships were in the answer at all; without it an empty page would pass.
    const std::string pulled = rpc("sync_pull", pullArgs("null"), token).body.toStdString();
    EXPECT_EQ(pulled.find("hourly_rate_minor"), std::string::npos);
    EXPECT_NE(pulled.find("memberships"), std::string::npos);
}

// Per-column merge could join a start edited on one device with an end edited on another into
// an entry that ends before it starts. The backend refuses the write that would make one; the
// device that sent it drops its change and takes the backend's row, so every replica agrees.
TEST_F(ServerTest, StartAndEndEditedApartNeverMergeIntoAnImpossibleEntry) {
    const std::string user = addUser("ann@orvanta.test");
    const std::string workspace = personalWorkspace(user);
    // Each device gets a data folder of its own. Both run in this process for the same user, and
    // sharing a store would leave nothing to merge.
    auto first = client("ann@orvanta.test", user, 1, {.dataDir = dir.path() + "/device-1"});
    auto second = client("ann@orvanta.test", user, 2, {.dataDir = dir.path() + "/device-2"});
    const std::string id = contracts::newUuidV7(wall);
    // ASSERT only works in a function returning void, and a failure leaves this lambda, not the
    // test.
    auto write = [&](Client& device, const std::string& patch) {
        ASSERT_TRUE(std::holds_alternative<Json>(device.engine->upsert(
            Table::time_entries, id, contracts::parseJson(patch), workspace)));
    };
    write(*first, R"({"start_at":"2027-01-14T09:00:00Z","end_at":"2027-01-14T10:00:00Z",)"
                  R"("description":"review","type":"regular","tag_ids":[]})");
    // The first device uploads and the second downloads, in this order, so both edit the same
    // 09:00 to 10:00 entry.
    first->sync();
    second->sync();

    // Each edit is valid on its own device: 09:50 to 10:00 on the first, 09:00 to 09:30 on the
    // second. Merged column by column they would give 09:50 to 09:30, an entry ending twenty
    // minutes before it starts.
    write(*first, R"({"start_at":"2027-01-14T09:50:00Z"})");
    write(*second, R"({"end_at":"2027-01-14T09:30:00Z","end_src":"edit"})");
    // Whoever syncs first wins. The start of 09:50 is stored, so the second device's end of 09:30
    // is the write that gets refused.
    first->sync();
    const sync::CycleResult refused = second->sync();
    EXPECT_EQ(refused.rejected, 1);
    first->sync();

    // The backend holds the first device's start with the original end. The texts carry
    // milliseconds the edits did not have, so times are stored in one uniform form.
    const Row stored = admin->row(Table::time_entries, id);
    EXPECT_EQ(stored[key::start_at].asString(), "2027-01-14T09:50:00.000Z");
    EXPECT_EQ(stored[key::end_at].asString(), "2027-01-14T10:00:00.000Z");
    for (Client* device : {first.get(), second.get()}) {
        const Row row = device->engine->row(Table::time_entries, id);
        EXPECT_EQ(row[key::start_at], stored[key::start_at]);
        EXPECT_EQ(row[key::end_at], stored[key::end_at]);
        EXPECT_FALSE(contracts::entryNeedsFixing(row.view()));
    }
}

// Sends one mutation id three times: new, repeated with the same content, and repeated with other
// content. Recognising a retry therefore takes the id and the content together.
TEST_F(ServerTest, RepeatedMutationIdsAreRecognised) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string token = accessToken("ann@orvanta.test");
    const std::string mutationId = contracts::newUuidV7(wall);
    const std::string tag = contracts::newUuidV7(wall);
    const Json first(
        firstResult(rpc("sync_push", pushArgs(upsertTag(mutationId, ws, tag, "a")), token).json()));
    EXPECT_EQ(first[key::status].asString(), "applied");
    EXPECT_EQ(first[key::row][key::_txid].isString(), true);
    // A retry is answered with the stored row, so a sender that lost the first answer still learns
    // the outcome.
    HttpResult again = rpc("sync_push", pushArgs(upsertTag(mutationId, ws, tag, "a")), token);
    EXPECT_EQ(firstResult(again.json())[key::status].asString(), "duplicate");
    EXPECT_EQ(firstResult(again.json())[key::row][key::name].asString(), "a");
    // Same id, but the name is now b instead of a. Calling this a duplicate would let the sender
    // believe that b had been stored.
    HttpResult reused = rpc("sync_push", pushArgs(upsertTag(mutationId, ws, tag, "b")), token);
    EXPECT_EQ(firstResult(reused.json())[key::code].asString(), "idempotency_key_reused");
    EXPECT_TRUE(firstResult(reused.json())[key::row].isNull());
}

// A push commits once, yet each of its mutations stands or falls alone: a refused one between
// two applied ones leaves them applied, and a mutation id repeated within the push is applied
// once.
TEST_F(ServerTest, EachMutationOfAPushStandsOrFallsAlone) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string bob = addUser("bob@orvanta.test");
    const std::string token = accessToken("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string kept =
        upsertTag(contracts::newUuidV7(wall), ws, contracts::newUuidV7(wall), "kept");
    const std::string refused = upsertTag(contracts::newUuidV7(wall), personalWorkspace(bob),
                                          contracts::newUuidV7(wall), "not hers");
    const std::string alsoKept =
        upsertTag(contracts::newUuidV7(wall), ws, contracts::newUuidV7(wall), "also kept");
    // The first mutation is put in again at the end, so three distinct mutations make four
    // results. They are read by position, which works because results come in the order of the
    // push.
    const Json body =
        rpc("sync_push", pushArgs(kept + "," + refused + "," + alsoKept + "," + kept), token)
            .json();
    std::vector<std::string> statuses;
    for (uint32_t i = 0; i < body[key::results].size(); ++i) {
        statuses.emplace_back(body[key::results].at(i)[key::status].asString());
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"applied", "rejected", "applied", "duplicate"}));

    const Json page = rpc("sync_pull", pullArgs(quoted(ws)), token).json();
    std::vector<std::string> names;
    JsonView changes = page[key::changes];
    for (uint32_t i = 0; i < changes.size(); ++i) {
        if (changes.at(i)[key::t].asString() == "tags") {
            names.emplace_back(changes.at(i)[key::row][key::name].asString());
        }
    }
    // The order within the page is not what is tested here, so the names are sorted before
    // comparing. Two names and not three show that the repeated mutation made no second tag.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"also kept", "kept"}));
}

// A device whose clock runs far ahead would win every later conflict for good: its stamps are
// refused past the drift margin, and taken up to it.
TEST_F(ServerTest, AStampFarAheadOfTheBackendsClockIsRefused) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string token = accessToken("ann@orvanta.test");
    struct Case {
        int64_t aheadMs;
        bool applied;
    };
    // The margin itself is still accepted and one second more is not. The last case cancels the
    // clock out, as wall + (kHlcMaxMs - wall) is kHlcMaxMs, the largest time a stamp can hold.
    for (const Case& c :
         {Case{contracts::kMaxClockAheadMs, true}, Case{contracts::kMaxClockAheadMs + 1000, false},
          Case{contracts::kHlcMaxMs - wall, false}}) {
        // A new tag each round, so no case has to win against a stamp left by an earlier one.
        const std::string tag = contracts::newUuidV7(wall);
        const Json answer = pushOne(upsert(contracts::newUuidV7(wall), "tags", quoted(ws), tag,
                                           R"({"name":"t","workspace_id":")" + ws + "\"}",
                                           contracts::formatHlc(wall + c.aheadMs, 0, "0000000a")),
                                    token);
        EXPECT_EQ(answer[key::status].asString(), c.applied ? "applied" : "rejected") << c.aheadMs;
        if (c.applied) continue;
        EXPECT_EQ(answer[key::code].asString(), "validation_failed");
        EXPECT_NE(answer[key::message].asString().find("clock"), std::string_view::npos);
        EXPECT_TRUE(answer[key::row].isNull());
    }
}

// Two members each create a project, and the owner then changes it. When they send their old
// mutations again, the answer must reflect what each may read now, not what they could read at the
// time.
TEST_F(ServerTest, ARepeatedMutationAnswersOnlyWhatItsSenderMayStillRead) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string annToken = accessToken("ann@orvanta.test");
    // The flag says whether the membership is ended after the mutation was applied. Token and
    // mutation are filled in by the first loop and used again by the second.
    struct Member {
        std::string email;
        bool deactivated;
        std::string token = {};
        std::string mutation = {};
    };
    std::vector<Member> members = {{"bob@orvanta.test", false}, {"cy@orvanta.test", true}};
    for (Member& m : members) {
        const std::string id = addUser(m.email);
        admin->write([&](int64_t txid) {
            addMembership(*writer, ws, id, "member", txid);
            return true;
        });
        // The token is taken while the membership is still active and is reused for the replay, so
        // a removed member comes back with a perfectly valid sign-in.
        m.token = accessToken(m.email);
        const std::string project = contracts::newUuidV7(wall);
        m.mutation = upsert(contracts::newUuidV7(wall), "projects", quoted(ws), project,
                            R"({"name":"Draft","workspace_id":")" + ws + "\"}");
        ASSERT_EQ(pushOne(m.mutation, m.token)[key::status].asString(), "applied");
        if (m.deactivated) {
            const Json deactivated = pushOne(
                upsert(contracts::newUuidV7(wall), "memberships", quoted(ws), membershipId(ws, id),
                       R"({"status":"deactivated"})", "1800000000100:0000:0000000b"),
                annToken);
            ASSERT_EQ(deactivated[key::status].asString(), "applied");
        }
        // The owner renames the project and adds a note, and a rate no member may read.
        const Json renamed = pushOne(
            upsert(contracts::newUuidV7(wall), "projects", quoted(ws), project,
                   R"({"name":"Renamed","note":"for owners"})", "1800000000100:0000:0000000b"),
            annToken);
        ASSERT_EQ(renamed[key::status].asString(), "applied");
        // Stored after the rename, on top of the row as it is by then, so name, note and rate are
        // all in place before any replay.
        admin->write([&](int64_t txid) {
            writer->put(Table::projects,
                        contracts::JsonObjectBuilder(admin->row(Table::projects, project).view())
                            .set(key::hourly_rate_minor, Json(9000))
                            .build(),
                        ann, txid);
            return true;
        });
    }

    for (const Member& m : members) {
        SCOPED_TRACE(m.email);
        // Both replays count as duplicates. The active member gets the current row, including a
        // note written after his mutation; the removed one gets the verdict without a row. The
        // rate is missing altogether, not merely null.
        const Json replayed = pushOne(m.mutation, m.token);
        EXPECT_EQ(replayed[key::status].asString(), "duplicate");
        if (m.deactivated) {
            EXPECT_TRUE(replayed[key::row].isNull());
        } else {
            EXPECT_EQ(replayed[key::row][key::note].asString(), "for owners");
            EXPECT_TRUE(replayed[key::row][key::hourly_rate_minor].isAbsent());
        }
    }
}

// The same rename is tried under each role, on one workspace, and every answer is compared with
// the stored row.
TEST_F(ServerTest, OnlyOwnersAndAdminsChangeTheWorkspace) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    struct Case {
        const char* email;
        const char* role;
        const char* status;
        const char* code;
    };
    // An empty code stands for none at all, as asString("") below gives an empty string for a
    // missing field.
    const Case cases[] = {{"bob@orvanta.test", "member", "rejected", "forbidden"},
                          {"cy@orvanta.test", "admin", "applied", ""},
                          {"di@orvanta.test", "owner", "applied", ""}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        const std::string id = addUser(c.email);
        admin->write([&](int64_t txid) {
            addMembership(*writer, ws, id, c.role, txid);
            return true;
        });
        // Read anew each round, because applied renames carry over: the owner's round starts from
        // the name the admin gave.
        const std::string before(admin->row(Table::workspaces, ws)[key::name].asString());
        const std::string name = std::string("Named by ") + c.role;
        // The counter ends the time part of the stamp, giving 1800000000100, then 101 and 102 in
        // its last digits. Each rename is thus later than the one before and cannot lose to it.
        // One digit is enough for up to ten cases.
        const Json answer = pushOne(upsert(contracts::newUuidV7(wall), "workspaces", quoted(ws), ws,
                                           R"({"name":")" + name + "\"}",
                                           "180000000010" + std::to_string(n++) + ":0000:0000000a"),
                                    accessToken(c.email));
        EXPECT_EQ(answer[key::status].asString(), c.status);
        EXPECT_EQ(answer[key::code].asString(""), c.code);
        const bool applied = std::string_view(c.status) == "applied";
        // A refused member still reads the workspace: the answer carries it as stored.
        EXPECT_EQ(answer[key::row][key::name].asString(), applied ? name : before);
        EXPECT_EQ(admin->row(Table::workspaces, ws)[key::name].asString(), applied ? name : before);
    }
}

TEST_F(ServerTest, ADefaultWorkspaceIsOneOfTheUsersActiveMemberships) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string bob = addUser("bob@orvanta.test");
    const std::string annWorkspace = personalWorkspace(ann);
    // Bob's team workspace with Ann as a member. Her membership is ended in a second transaction
    // below, so the row exists but is no longer active, unlike the case where she never belonged.
    const std::string left = [&] {
        std::string id;
        admin->write([&](int64_t txid) {
            id = createWorkspace(*writer, bob, "Team", txid);
            addMembership(*writer, id, ann, "member", txid);
            return true;
        });
        return id;
    }();
    admin->write([&](int64_t txid) {
        writer->put(Table::memberships,
                    contracts::JsonObjectBuilder(
                        admin->row(Table::memberships, membershipId(left, ann)).view())
                        .set(key::status, "deactivated")
                        .build(),
                    bob, txid);
        return true;
    });
    const std::string token = accessToken("ann@orvanta.test");
    struct Case {
        const char* name;
        std::string workspace;  // JSON
        const char* status;
        const char* code;
        std::string stored;
    };
    // The order matters. The first three are refused and leave the default Ann's account started
    // with; the fourth clears it, so the last one has to set it again and cannot pass on a value
    // left over.
    const Case cases[] = {
        {"another user's workspace", quoted(personalWorkspace(bob)), "rejected",
         "validation_failed", annWorkspace},
        {"a workspace left", quoted(left), "rejected", "validation_failed", annWorkspace},
        {"an unknown workspace", quoted(contracts::newUuidV7(wall)), "rejected",
         "validation_failed", annWorkspace},
        {"none", "null", "applied", "", ""},
        {"an own workspace", quoted(annWorkspace), "applied", "", annWorkspace},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The workspace goes in as JSON text, so the null case is a real null and not the string
        // "null". The counter again makes each stamp later than the last.
        const Json answer = pushOne(upsert(contracts::newUuidV7(wall), "profiles", "null", ann,
                                           R"({"default_workspace_id":)" + c.workspace + "}",
                                           "180000000010" + std::to_string(n++) + ":0000:0000000a"),
                                    token);
        EXPECT_EQ(answer[key::status].asString(), c.status);
        EXPECT_EQ(answer[key::code].asString(""), c.code);
        EXPECT_EQ(admin->row(Table::profiles, ann)[key::default_workspace_id].asString(""),
                  c.stored);
    }
}

// The server commits a push but the answer never arrives. The client has to send it again, and the
// backend has to know it.
TEST_F(ServerTest, LostAnswerIsRetriedWithoutApplyingTwice) {
    const std::string ann = addUser("ann@orvanta.test");
    auto annClient = client("ann@orvanta.test", ann, 1);
    // Gets the first download out of the way, so the faulty syncs below are about the new entry.
    EXPECT_TRUE(annClient->sync().complete);
    // With after_commit the push takes effect and only its answer is lost. This holds for two
    // pushes.
    EXPECT_EQ(call("POST", "/__dev/faults",
                   R"({"path":"/rest/v1/rpc/sync_push","count":2,"after_commit":true})")
                  .status,
              204);
    auto started =
        annClient->engine->startTimer({.workspaceId = personalWorkspace(ann), .tz = "UTC"});
    const std::string entry(std::get<Json>(started)[key::id].asString());
    // To the client this looks like a network failure, so the change stays in its outbox and goes
    // out again with the next sync.
    EXPECT_EQ(annClient->sync().error, sync::TransportErrorKind::network);
    EXPECT_TRUE(annClient->sync().complete);
    EXPECT_EQ(annClient->engine->status().outbox, 0);
    int stored = 0;
    // Counts every time entry in the store, so a second copy under another id would show up too.
    admin->forEachRow(Table::time_entries, [&](const Row&) {
        ++stored;
        return true;
    });
    EXPECT_EQ(stored, 1);
    // The client's row carries a transaction id, which it can only have from the backend. The
    // retry thus brought the stored row back, even though the first answer was lost.
    EXPECT_EQ(annClient->engine->row(Table::time_entries, entry)[key::_txid].isString(), true);
}

// Walks through a stream page by page by handing each answer's next_after to the next request, and
// checks that no row is missed or sent twice.
TEST_F(ServerTest, PagesFollowKeysetPositionsAcrossTransactions) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string token = accessToken("ann@orvanta.test");
    // One push per tag makes 23 separate transactions, so page borders fall between transactions.
    for (int n = 0; n < 23; ++n) {
        rpc("sync_push",
            pushArgs(upsertTag(contracts::newUuidV7(wall), ws, contracts::newUuidV7(wall),
                               "tag" + std::to_string(n))),
            token);
    }
    // Kept as JSON text: null for the first page, then whatever position the server gave, passed
    // back unread.
    std::string after = "null";
    int pages = 0, rows = 0;
    std::string lastTxid = "0";
    for (bool more = true; more; ++pages) {
        HttpResult page =
            rpc("sync_pull",
                R"({"p_device_id":"01890000-0000-7000-8000-000000000001","p_workspace_id":")" + ws +
                    R"(","p_cursor":null,"p_after":)" + after + R"(,"p_limit":4})",
                token);
        ASSERT_EQ(page.status, 200);
        const Json body = page.json();
        JsonView changes = body[key::changes];
        for (uint32_t i = 0; i < changes.size(); ++i) {
            const std::string txid(changes.at(i)[key::row][key::_txid].asString());
            // Ids arrive as strings and are compared as numbers by compareTxid, since as text "10"
            // would sort before "9". Equal ids are allowed, because rows of one transaction share
            // theirs.
            EXPECT_GE(contracts::compareTxid(txid, lastTxid), 0);
            lastTxid = txid;
            ++rows;
        }
        more = body[key::has_more].asBool();
        after = toJsonText(body[key::next_after]);
    }
    EXPECT_EQ(rows, 24);  // the workspace row and 23 tags; memberships belong to the user stream
    // 24 rows at four a page fill six pages exactly. The sixth has to report has_more as false;
    // otherwise there would be an empty seventh.
    EXPECT_EQ(pages, 6);

    // The engine gets the same rows with small pages.
    auto annClient = client("ann@orvanta.test", ann, 1);
    EXPECT_TRUE(annClient->sync().complete);
    EXPECT_EQ(annClient->engine->rows(Table::tags).size(), 23u);
}

// Several server processes commit out of the order their transactions began. A pull's next
// cursor is the horizon of the snapshot it read (every transaction below it had ended), not the
// newest id it saw: a transaction still open under a later commit is delivered by the next pass.
TEST_F(ServerTest, ARowCommittedUnderALaterOneArrivesInTheNextPass) {
    if (serverOptions.postgres.empty()) {
        GTEST_SKIP() << "SQLite has one writer at a time: no transaction stays open under another";
    }
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string token = accessToken("ann@orvanta.test");
    auto annClient = client("ann@orvanta.test", ann, 1);
    ASSERT_TRUE(annClient->sync().complete);
    const auto tagNames = [&] {
        std::set<std::string> names;
        for (const Row& tag : annClient->engine->rows(Table::tags)) {
            names.emplace(tag[key::name].asString());
        }
        return names;
    };

    // Another process's transaction takes its id first and commits last.
    admin->write([&](int64_t txid) {
        putTag(ws, "held open", ann, txid);
        const Json later = pushOne(
            upsertTag(contracts::newUuidV7(wall), ws, contracts::newUuidV7(wall), "later"), token);
        EXPECT_EQ(later[key::status].asString(), "applied");
        // The pass completes and delivers the later tag although an older transaction is still
        // open. Say the open one is 10 and the later one 11: a cursor of 11 would leave 10 behind
        // for good, so the cursor must not pass 10.
        EXPECT_TRUE(annClient->sync().complete);
        EXPECT_EQ(tagNames(), std::set<std::string>{"later"});
        return true;
    });
    ASSERT_TRUE(annClient->sync().complete);
    EXPECT_EQ(tagNames(), (std::set<std::string>{"held open", "later"}));
}

// Database work runs on worker threads: a push that waits for a row another process holds
// keeps neither the HTTP thread nor the other workers from answering.
TEST_F(ServerTest, APushWaitingForALockHoldsUpNoOtherRequest) {
    if (serverOptions.postgres.empty()) GTEST_SKIP() << "SQLite has one writer and one worker";
    const std::string ann = addUser("ann@orvanta.test");
    addUser("bob@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string annToken = accessToken("ann@orvanta.test");
    const std::string bobToken = accessToken("bob@orvanta.test");
    // Declared outside the batch, because the reply is only awaited after the batch has ended.
    QNetworkReply* push = nullptr;
    admin->batch([&] {
        // What a push of another process holds while it runs: ann's pushes wait for it.
        admin->lockRows({{Table::profiles, ann}});
        admin->row(Table::profiles, ann);  // the locks go with the batch's first read
        // send returns at once with a pending reply, whereas call and rpc wait for their answers.
        // The row is already locked by then, so the push runs into the lock.
        push = send(url("/rest/v1/rpc/sync_push"), "POST",
                    QByteArray::fromStdString(pushArgs(upsertTag(contracts::newUuidV7(wall), ws,
                                                                 contracts::newUuidV7(wall), "x"))),
                    annToken);
        EXPECT_EQ(call("GET", "/").status, 200);
        EXPECT_EQ(rpc("sync_pull", pullArgs("null"), bobToken).status, 200);
        // Checked after two full round trips, which the push could have used to finish had nothing
        // held it up.
        EXPECT_FALSE(push->isFinished()) << "the push did not wait for the row it writes";
    });
    // The lock is gone once the batch has ended. Waiting for the push inside the batch would never
    // end, as each would wait for the other.
    EXPECT_EQ(finish(push).status, 200);
}

// Covers two reasons for a device to download a stream again, a changed epoch and a purge. Both
// times the first sync reports that it is incomplete and the following one finishes.
TEST_F(ServerTest, EpochBumpAndPurgeHorizonRestartAStream) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    auto annClient = client("ann@orvanta.test", ann, 1);
    std::vector<sync::Notice::Kind> notices;
    std::set<std::string> restarted;
    // Registered before the first sync. That the first notice is a resync, as checked below, also
    // shows that an ordinary first download raises none.
    annClient->engine->onNotice([&](const sync::Notice& n) {
        notices.push_back(n.kind);
        if (n.kind == sync::Notice::Kind::resync) restarted.insert(n.stream);
    });
    EXPECT_TRUE(annClient->sync().complete);

    // A new epoch for everyone, as after a restore that took transaction ids back.
    const std::string bob = addUser("bob@orvanta.test");
    const StoreOptions store{dir.path() + "/server", serverOptions.postgres};
    EXPECT_EQ(runAdmin(store, {"bump-epoch", "--all"}, [this] { return wall; }), 0);
    EXPECT_EQ(admin->row(Table::profiles, bob)[key::sync_epoch].asInt(0), 1);
    EXPECT_FALSE(annClient->sync().complete);
    EXPECT_EQ(notices.front(), sync::Notice::Kind::resync);
    EXPECT_TRUE(annClient->sync().complete);

    // A tombstone purged beyond a device's cursor forces that device to download its stream
    // again: it could not otherwise learn of the deletion.
    auto tag = annClient->engine->upsert(Table::tags, contracts::newUuidV7(wall),
                                         contracts::parseJson(R"({"name":"gone"})"), ws);
    const std::string tagId(std::get<Json>(tag)[key::id].asString());
    EXPECT_TRUE(annClient->sync().complete);
    // Has to be set before the second client is opened, so that the two devices do not share a
    // data folder. Ann's first device is already open by then.
    qputenv("ORVANTA_DATA_DIR", (dir.path() + "/other-device").toUtf8());
    auto otherDevice = client("ann@orvanta.test", ann, 2);
    EXPECT_TRUE(otherDevice->sync().complete);
    // The first device is not synced after this, so it still holds the tag and its cursor lies
    // before the deletion.
    otherDevice->engine->remove(Table::tags, tagId, ws);
    EXPECT_TRUE(otherDevice->sync().complete);
    // With zero days to keep and a clock one millisecond ahead, even the tombstone just written is
    // old enough to be purged.
    EXPECT_EQ(runAdmin(store, {"purge", "--older-than-days", "0"}, [this] { return wall + 1; }), 0);
    // Drops the streams noted for the epoch change, so the workspace found below can only come
    // from the purge.
    restarted.clear();
    EXPECT_FALSE(annClient->sync().complete);
    EXPECT_TRUE(restarted.contains(ws));
    EXPECT_TRUE(annClient->sync().complete);
    // The tombstone no longer exists, so the tag can only have gone by rebuilding the stream from
    // what the server still holds.
    EXPECT_FALSE(annClient->engine->row(Table::tags, tagId));
}

// The password is confirmed on a page, which hands a one-time code to the app through a link. The
// app trades the code for a session, and needs the nonce that was sent with the form to do so.
TEST_F(ServerTest, DeviceLinkHandsOverASessionOnce) {
    const std::string ann = addUser("ann@orvanta.test");
    const QByteArray form =
        "email=ann%40orvanta.test&password=password-1&nonce=the-nonce&client=desktop";
    HttpResult confirmed =
        call("POST", "/link", form, std::nullopt, false, "application/x-www-form-urlencoded");
    ASSERT_EQ(confirmed.status, 303);
    // Anchored at both ends, so the link carries the code of 64 hex digits and nothing else, no
    // token in particular.
    const QRegularExpressionMatch match =
        QRegularExpression("^orvanta://link\\?code=([0-9a-f]{64})$")
            .match(QString::fromUtf8(confirmed.location));
    ASSERT_TRUE(match.hasMatch()) << confirmed.location.toStdString();
    const std::string code = match.captured(1).toStdString();

    auto exchange = [&](const std::string& nonce) {
        return call(
            "POST", "/functions/v1/device-link",
            QByteArray::fromStdString(R"({"code":")" + code + R"(","nonce":")" + nonce + "\"}"));
    };
    // A wrong nonce gets the same answer as an unknown code and does not use the code up: the
    // exchange right after it still succeeds.
    HttpResult wrongNonce = exchange("other-nonce");
    EXPECT_EQ(wrongNonce.status, 404);
    EXPECT_EQ(wrongNonce.json()[key::code].asString(), "not_found");
    HttpResult linked = exchange("the-nonce");
    ASSERT_EQ(linked.status, 200);
    const std::string access(linked.json()[key::access_token].asString());
    EXPECT_EQ(call("GET", "/auth/v1/user", {}, access).json()[key::id].asString(), ann);
    EXPECT_EQ(exchange("the-nonce").json()[key::code].asString(), "not_found");  // used up
    // The link page of a finished sign-in says so, and confirms nothing more.
    HttpResult again =
        call("POST", "/link", form, std::nullopt, false, "application/x-www-form-urlencoded");
    EXPECT_EQ(again.status, 410);
    EXPECT_TRUE(again.body.contains("already used"));

    HttpResult wrongPassword =
        call("POST", "/link", "email=ann%40orvanta.test&password=nope&nonce=n", std::nullopt, false,
             "application/x-www-form-urlencoded");
    EXPECT_EQ(wrongPassword.status, 401);

    // Three exchanges have been made above, so these seven bring the count to ten and the next is
    // the eleventh. Their own answers are not looked at, as the code is already spent.
    for (int i = 0; i < 7; ++i) exchange("the-nonce");
    HttpResult throttled = exchange("the-nonce");
    EXPECT_EQ(throttled.status, 429);
    EXPECT_EQ(throttled.json()[key::code].asString(), "rate_limited");
}

// The refused form carries an encoded script tag as its email address. The page must not give it
// back as markup.
TEST_F(ServerTest, PagesEscapeWhatTheyShow) {
    HttpResult problem = call("POST", "/signup", "email=%3Cscript%3E&password=short", std::nullopt,
                              false, "application/x-www-form-urlencoded");
    EXPECT_EQ(problem.status, 400);
    EXPECT_EQ(problem.body.indexOf("<script>"), -1);
    HttpResult created =
        call("POST", "/signup", "name=Eve&email=eve%40orvanta.test&password=long-enough",
             std::nullopt, false, "application/x-www-form-urlencoded");
    EXPECT_EQ(created.status, 200);
    // Signing in with the new password shows that the account was really made and not just that
    // the page said so.
    EXPECT_EQ(signIn("eve@orvanta.test", "long-enough")[Key::intern("user")][key::email].asString(),
              "eve@orvanta.test");
    EXPECT_EQ(call("GET", "/link", {}, std::nullopt, false).status, 200);
}

TEST_F(ServerTest, ThePagesFontsComeFromTheFolderItWasGiven) {
    QTemporaryDir fonts;
    // The content is no real font, which is enough to show that the server hands out the file's
    // bytes unchanged.
    QFile font(fonts.filePath("IBMPlexSans_400Regular.ttf"));
    ASSERT_TRUE(font.open(QIODevice::WriteOnly));
    font.write("font bytes");
    // Closing flushes the buffer; until then the file on disk could still be empty.
    font.close();
    // The running server was built without this folder, so it is taken down first and started
    // again with the changed options.
    server.reset();
    serverOptions.fontsDir = fonts.path();
    restartServer();

    const HttpResult served =
        call("GET", "/fonts/IBMPlexSans_400Regular.ttf", {}, std::nullopt, false);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "font bytes");
    // A font name that is absent from the folder gives 404 and not a substitute.
    EXPECT_EQ(call("GET", "/fonts/IBMPlexSans_600SemiBold.ttf", {}, std::nullopt, false).status,
              404);
}

// Each row notes whether it may go out as it was stored. Rows of a database from before that
// note, or noted while readers could select other columns, are noted again when it opens.
TEST(ServerDatabaseTest, RowsNoteWhetherTheyGoOutAsStored) {
    const std::string ws = "01890000-0000-7000-8000-0000000000aa";
    const std::string user = "01890000-0000-7000-8000-0000000000bb";
    // Replaces the last digit, so the entries differ in one character, which is also all that
    // notes() reports of an id.
    const auto entryId = [](char last) {
        return "01890000-0000-7000-8000-00000000000" + std::string(1, last);
    };
    // The extra text is either empty or starts with its own comma, since it is placed right before
    // the closing brace.
    const auto entry = [&](char last, const std::string& more) {
        return R"({"id":")" + entryId(last) + R"(","workspace_id":")" + ws + R"(","user_id":")" +
               user + "\"" + more + "}";
    };
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/devserver.sqlite3").toStdString();
    {
        // The block closes this connection before the server's database class opens the same file.
        sync::sqlite::Database old(path);
        // A rows table without the whole column and without a meta table, so opening it has to add
        // both and judge the rows already there.
        old.exec(
            "CREATE TABLE rows (seq INTEGER PRIMARY KEY, t TEXT NOT NULL, id TEXT NOT NULL, "
            "workspace_id TEXT, user_id TEXT, txid INTEGER NOT NULL, row TEXT NOT NULL, "
            "UNIQUE (t, id))");
        // The first row can go out as it is. The second carries rate_minor, a column that readers
        // do not get, so it cannot.
        for (const auto& [last, more] :
             {std::pair('1', ""), std::pair('2', R"(,"rate_minor":1)")}) {
            old.prepare(
                   "INSERT INTO rows (t, id, workspace_id, user_id, txid, row) "
                   "VALUES ('time_entries', ?, ?, ?, 1, ?)")
                .bind(1, entryId(last))
                .bind(2, ws)
                .bind(3, user)
                .bind(4, entry(last, more))
                .run();
        }
    }
    // Opens the database afresh on each call, because old rows are noted again on opening. It then
    // writes entries 3 and 4, which are noted as they are stored, and lists what a pull would
    // find.
    const auto notes = [&] {
        SqliteServerDatabase db(dir.path());
        db.write([&](int64_t txid) {
            db.putRow(Table::time_entries, Row(contracts::parseJson(entry('3', ""))), txid);
            db.putRow(Table::time_entries,
                      Row(contracts::parseJson(entry('4', R"(,"rate_minor":9000)"))), txid);
            return true;
        });
        std::vector<std::pair<std::string, bool>> noted;
        db.pullPage({user, ws, 0, std::nullopt, 10}, [&](const StoredChange& change) {
            noted.emplace_back(change.id.substr(change.id.size() - 1), change.readableWhole);
        });
        return noted;
    };
    // Entries 1 and 2 were stored under transaction 1 and the others later, so this is also the
    // order in which the pull gives them.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"1", true}, {"2", false}, {"3", true}, {"4", false}};
    EXPECT_EQ(notes(), expected);
    {
        // As a program that hid no rates would have left them.
        sync::sqlite::Database older(path);
        // Marks every row as fit to go out, which is false for 2 and 4. Changing the recorded
        // column set is what makes the next opening judge them again. Entry 2 is the real test, as
        // notes() writes 4 anew anyway.
        older.exec("UPDATE rows SET whole = 1");
        older.exec("UPDATE meta SET value = 'older' WHERE key = 'readable_columns'");
    }
    EXPECT_EQ(notes(), expected);
}

// A batch's writes travel with its commit, after the statements that took its locks. When one of
// them fails there, the batch is undone as a whole and the connection goes on serving.
TEST(ServerDatabaseTest, AWriteRefusedAtCommitLeavesNothingAndTheConnectionServing) {
    // Declared before the store that uses it, so the store's connection is closed first when the
    // test ends.
    const testing::TestDatabase database;
    if (database.conninfo().empty()) GTEST_SKIP() << "no PostgreSQL cluster";
    PostgresServerDatabase db(database.conninfo());
    const std::string mutation = "01890000-0000-7000-8000-0000000000m1";
    const auto tag = [](const std::string& id) {
        return Row(contracts::parseJson(R"({"id":")" + id + R"(","workspace_id":"w","name":"n"})"));
    };
    const std::string first = "01890000-0000-7000-8000-000000000001";
    const std::string second = "01890000-0000-7000-8000-000000000002";
    // Commits the first tag and the mutation id, which the second batch then collides with.
    db.batch([&] {
        db.write([&](int64_t txid) {
            db.putRow(Table::tags, tag(first), txid);
            db.recordMutation(mutation, "u", contracts::parseJson("{}").view());
            return true;
        });
    });
    // The same mutation id again: the store refuses it only when the batch is sent.
    EXPECT_THROW(db.batch([&] {
        db.lockRows({{Table::tags, second}});
        db.write([&](int64_t txid) {
            // This write is valid in itself and comes before the one that fails, so its absence
            // afterwards shows that the whole batch was undone.
            db.putRow(Table::tags, tag(second), txid);
            db.recordMutation(mutation, "u", contracts::parseJson("{}").view());
            return true;
        });
    }),
                 std::runtime_error);
    EXPECT_FALSE(db.row(Table::tags, second));
    EXPECT_TRUE(db.row(Table::tags, first));
    // The same tag goes in without trouble now: the failed batch left neither a row nor an
    // unfinished transaction on the connection.
    EXPECT_TRUE(db.write([&](int64_t txid) {
        db.putRow(Table::tags, tag(second), txid);
        return true;
    }));
    EXPECT_TRUE(db.row(Table::tags, second));
}

// A database that restarts, fails over or ends a session costs the request that finds out, and
// no more: the next one is served over a new session.
TEST(ServerDatabaseTest, ASessionTheDatabaseEndedIsOpenedAgain) {
    const testing::TestDatabase database;
    if (database.conninfo().empty()) GTEST_SKIP() << "no PostgreSQL cluster";
    PostgresServerDatabase db(database.conninfo());
    db.setMeta("kept", "yes");
    // The timeout of 5000 milliseconds makes the function wait until each session has really
    // ended; without it the next statement might still reach a living one. The query leaves out
    // its own session and those of other databases.
    const auto endSessions = [&] {
        database.scalar(
            "SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity "
            "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    };
    endSessions();
    // The first read finds the session gone and throws. The second is served over a new session
    // and finds the value that was committed before.
    EXPECT_THROW(db.meta("kept"), std::runtime_error);
    EXPECT_EQ(db.meta("kept"), "yes");
    endSessions();
    // A batch is not repeated on the caller's behalf either: it throws, and the next batch starts
    // over on a new session.
    EXPECT_THROW(db.batch([&] { db.setMeta("kept", "no"); }), std::runtime_error);
    db.batch([&] { db.setMeta("kept", "again"); });
    EXPECT_EQ(db.meta("kept"), "again");
}

}  // namespace
}  // namespace orvanta::devserver
