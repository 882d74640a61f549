#include <gtest/gtest.h>

#include <QRegularExpression>

#include "admin.h"
#include "contracts/value_types.h"
#include "server_fixture.h"

namespace orvanta::devserver {
namespace {

using namespace testing;
namespace key = contracts::key;
using contracts::Key;
using contracts::toJsonText;

std::string pullArgs(const std::string& workspace, const std::string& cursor = "null",
                     int limit = 1000) {
    return R"({"p_device_id":"01890000-0000-7000-8000-000000000001","p_workspace_id":)" +
           workspace + R"(,"p_cursor":)" + cursor + R"(,"p_after":null,"p_limit":)" +
           std::to_string(limit) + "}";
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string pushArgs(const std::string& mutations, int protocol = 1) {
    return R"({"p_device_id":"01890000-0000-7000-8000-000000000001","p_protocol":)" +
           std::to_string(protocol) + R"(,"p_mutations":[)" + mutations + "]}";
}

std::string upsertTag(const std::string& mutationId, const std::string& workspace,
                      const std::string& tagId, const std::string& name) {
    return R"({"op":"upsert","mutation_id":")" + mutationId + R"(","workspace_id":")" + workspace +
           R"(","hlc":"1800000000000:0000:0000000a","entity":"tags","id":")" + tagId +
           R"(","patch":{"name":")" + name + R"(","workspace_id":")" + workspace + "\"}}";
}

JsonView firstResult(const Json& body) {
    return body[key::results].at(0);
}

TEST_F(ServerTest, PasswordRefreshUserAndLogout) {
    const std::string user = addUser("ann@orvanta.test");
    EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=password",
                   R"({"email":"ann@orvanta.test","password":"wrong-password"})")
                  .status,
              400);
    EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=password",
                   R"({"email":"ann@orvanta.test","password":"password-1"})", std::nullopt, false)
                  .status,
              401);  // no publishable key

    const Json session = signIn("ann@orvanta.test");
    const std::string access(session[Key::intern("access_token")].asString());
    const std::string refresh(session[Key::intern("refresh_token")].asString());
    ASSERT_FALSE(access.empty());
    HttpResult me = call("GET", "/auth/v1/user", {}, access);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.json()[key::id].asString(), user);

    // A forged signature and an expired token are refused.
    for (size_t fromEnd : {1, 10}) {  // the last character also carries unused bits
        std::string forged = access;
        char& c = forged[forged.size() - fromEnd];
        c = c == 'A' ? 'B' : 'A';
        EXPECT_EQ(call("GET", "/auth/v1/user", {}, forged).status, 401) << fromEnd;
    }
    wall += 601 * 1000;
    EXPECT_EQ(call("GET", "/auth/v1/user", {}, access).status, 401);
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), access).status, 401);

    // The refresh token renews the session once; the used one is refused.
    const auto body = QByteArray::fromStdString(R"({"refresh_token":")" + refresh + "\"}");
    HttpResult renewed = call("POST", "/auth/v1/token?grant_type=refresh_token", body);
    ASSERT_EQ(renewed.status, 200);
    const std::string fresh(renewed.json()[Key::intern("access_token")].asString());
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), fresh).status, 200);
    EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=refresh_token", body).status, 400);

    // Signing out everywhere ends every refresh token.
    const std::string next(renewed.json()[Key::intern("refresh_token")].asString());
    EXPECT_EQ(call("POST", "/auth/v1/logout?scope=global", {}, fresh).status, 204);
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), fresh).status, 401);  // its access token ends too
    EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=refresh_token",
                   QByteArray::fromStdString(R"({"refresh_token":")" + next + "\"}"))
                  .status,
              400);
}

TEST_F(ServerTest, RequestShapeFailures) {
    addUser("ann@orvanta.test");
    const std::string token = accessToken("ann@orvanta.test");
    HttpResult outdated = rpc("sync_push", pushArgs("{}", 2), token);
    EXPECT_EQ(outdated.status, 426);
    EXPECT_EQ(outdated.json()[key::code].asString(), "PT426");
    HttpResult large = rpc("sync_pull", std::string(1000001, ' '), token);
    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(large.json()[key::code].asString(), "PT413");
    EXPECT_EQ(rpc("sync_pull", "[]", token).status, 400);
    EXPECT_EQ(rpc("sync_pull", pullArgs("null"), "not-a-token").status, 401);
}

TEST_F(ServerTest, TwoUsersNeverSeeOrChangeEachOthersRows) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string bob = addUser("bob@orvanta.test");
    const std::string annWorkspace = personalWorkspace(ann);
    auto annClient = client("ann@orvanta.test", ann, 1);
    auto bobClient = client("bob@orvanta.test", bob, 2);

    auto started = annClient->engine->startTimer({.workspaceId = annWorkspace, .tz = "UTC"});
    ASSERT_TRUE(std::holds_alternative<Json>(started));
    const std::string entry(std::get<Json>(started)[key::id].asString());
    EXPECT_TRUE(annClient->sync().complete);
    EXPECT_TRUE(bobClient->sync().complete);
    EXPECT_TRUE(bobClient->engine->rows(Table::time_entries).empty());
    EXPECT_TRUE(bobClient->engine->rows(Table::workspaces).size() == 1);

    // Bob may not read Ann's workspace, nor write into it.
    const std::string bobToken = *bobClient->token;
    HttpResult forbidden = rpc("sync_pull", pullArgs(quoted(annWorkspace)), bobToken);
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_EQ(forbidden.json()[key::code].asString(), "42501");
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
    HttpResult stop =
        rpc("sync_push",
            pushArgs(R"({"op":"stop_timer","mutation_id":")" + contracts::newUuidV7(wall) +
                     R"(","workspace_id":")" + annWorkspace +
                     R"(","hlc":"1900000000000:0000:0000000b","id":")" + entry +
                     R"(","end_at":"2027-01-01T00:00:00Z"})"),
            bobToken);
    EXPECT_EQ(firstResult(stop.json())[key::code].asString(), "forbidden");
    EXPECT_TRUE(firstResult(stop.json())[key::row].isNull());  // nor learn anything of it

    // Nor move his own row onto hers, nor change memberships as a plain member.
    const Json overwrite = Json(firstResult(
        rpc("sync_push",
            pushArgs(
                R"({"op":"upsert","mutation_id":")" + contracts::newUuidV7(wall) +
                R"(","workspace_id":null,"hlc":"2900000000000:0000:0000000b","entity":"profiles",)"
                R"("id":")" +
                bob + R"(","patch":{"id":")" + ann + R"(","full_name":"Mallory"}})"),
            bobToken)
            .json()));
    EXPECT_EQ(overwrite[key::code].asString(), "forbidden");
    EXPECT_EQ(admin->row(Table::profiles, ann)[key::full_name].asString(), "User");
    std::string annMembership;
    admin->forEachRow(Table::memberships, [&](const Row& r) {
        if (r[key::user_id].asString() == ann) annMembership = r[key::id].asString();
        return annMembership.empty();
    });
    const Json demote = Json(firstResult(
        rpc("sync_push",
            pushArgs(R"({"op":"upsert","mutation_id":")" + contracts::newUuidV7(wall) +
                     R"(","workspace_id":")" + annWorkspace +
                     R"(","hlc":"2900000000000:0000:0000000b","entity":"memberships","id":")" +
                     annMembership + R"(","patch":{"status":"deactivated"}})"),
            bobToken)
            .json()));
    EXPECT_EQ(demote[key::code].asString(), "forbidden");
    EXPECT_TRUE(admin->isActiveMember(annWorkspace, ann));
    EXPECT_TRUE(bobClient->sync().complete);
    EXPECT_TRUE(bobClient->engine->rows(Table::time_entries).empty());  // own scope only
    EXPECT_EQ(bobClient->engine->rows(Table::workspaces).size(), 2u);
}

TEST_F(ServerTest, ColumnRightsTypesAndHiddenColumns) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string token = accessToken("ann@orvanta.test");
    auto push = [&](const std::string& mutation) {
        return Json(firstResult(rpc("sync_push", pushArgs(mutation), token).json()));
    };
    const std::string entryId = contracts::newUuidV7(wall);
    const Json ownedColumn =
        push(R"({"op":"upsert","mutation_id":")" + contracts::newUuidV7(wall) +
             R"(","workspace_id":")" + ws +
             R"(","hlc":"1800000000000:0000:0000000a",)"
             R"("entity":"time_entries","id":")" +
             entryId + R"(","patch":{"duration_s":5,"start_at":"2027-01-01T00:00:00Z"}})");
    EXPECT_EQ(ownedColumn[key::code].asString(), "forbidden");
    const Json badType =
        push(upsertTag(contracts::newUuidV7(wall), ws, contracts::newUuidV7(wall), "   "));
    EXPECT_EQ(badType[key::code].asString(), "validation_failed");
    const Json foreignProject = push(
        R"({"op":"start_timer","mutation_id":")" + contracts::newUuidV7(wall) +
        R"(","workspace_id":")" + ws + R"(","hlc":"1800000000000:0000:0000000a","id":")" +
        contracts::newUuidV7(wall) + R"(","start_at":"2027-01-01T00:00:00Z","project_id":")" +
        contracts::newUuidV7(wall) +
        R"(","task_id":null,"description":"","tag_ids":[],"billable":null,"custom_fields":{},"tz":"UTC"})");
    EXPECT_EQ(foreignProject[key::code].asString(), "validation_failed");
    EXPECT_NE(foreignProject[key::message].asString().find("project_id"), std::string_view::npos);
    const Json profile =
        push(R"({"op":"upsert","mutation_id":")" + contracts::newUuidV7(wall) +
             R"(","workspace_id":null,"hlc":"1800000000000:0000:0000000a","entity":"profiles",)"
             R"("id":")" +
             ann + R"(","patch":{"full_name":"Ann B."}})");
    EXPECT_EQ(profile[key::status].asString(), "applied");
    EXPECT_EQ(profile[key::row][key::full_name].asString(), "Ann B.");

    // A rate stored on the membership never leaves the server.
    Row membership;
    admin->forEachRow(Table::memberships, [&](const Row& r) {
        membership = r;
        return false;
    });
    admin->write([&](int64_t txid) {
        writer->put(Table::memberships,
                    contracts::JsonObjectBuilder(membership.view())
                        .set(key::hourly_rate_minor, Json(9000))
                        .build(),
                    ann, txid);
        return true;
    });
    const std::string pulled = rpc("sync_pull", pullArgs("null"), token).body.toStdString();
    EXPECT_EQ(pulled.find("hourly_rate_minor"), std::string::npos);
    EXPECT_NE(pulled.find("memberships"), std::string::npos);
}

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
    HttpResult again = rpc("sync_push", pushArgs(upsertTag(mutationId, ws, tag, "a")), token);
    EXPECT_EQ(firstResult(again.json())[key::status].asString(), "duplicate");
    EXPECT_EQ(firstResult(again.json())[key::row][key::name].asString(), "a");
    HttpResult reused = rpc("sync_push", pushArgs(upsertTag(mutationId, ws, tag, "b")), token);
    EXPECT_EQ(firstResult(reused.json())[key::code].asString(), "idempotency_key_reused");
    EXPECT_TRUE(firstResult(reused.json())[key::row].isNull());
}

TEST_F(ServerTest, LostAnswerIsRetriedWithoutApplyingTwice) {
    const std::string ann = addUser("ann@orvanta.test");
    auto annClient = client("ann@orvanta.test", ann, 1);
    EXPECT_TRUE(annClient->sync().complete);
    EXPECT_EQ(call("POST", "/__dev/faults",
                   R"({"path":"/rest/v1/rpc/sync_push","count":2,"after_commit":true})")
                  .status,
              204);
    auto started =
        annClient->engine->startTimer({.workspaceId = personalWorkspace(ann), .tz = "UTC"});
    const std::string entry(std::get<Json>(started)[key::id].asString());
    EXPECT_EQ(annClient->sync().error, sync::TransportErrorKind::network);
    EXPECT_TRUE(annClient->sync().complete);
    EXPECT_EQ(annClient->engine->status().outbox, 0);
    int stored = 0;
    admin->forEachRow(Table::time_entries, [&](const Row&) {
        ++stored;
        return true;
    });
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(annClient->engine->row(Table::time_entries, entry)[key::_txid].isString(), true);
}

TEST_F(ServerTest, PagesFollowKeysetPositionsAcrossTransactions) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string token = accessToken("ann@orvanta.test");
    for (int n = 0; n < 23; ++n) {
        rpc("sync_push",
            pushArgs(upsertTag(contracts::newUuidV7(wall), ws, contracts::newUuidV7(wall),
                               "tag" + std::to_string(n))),
            token);
    }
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
            EXPECT_GE(contracts::compareTxid(txid, lastTxid), 0);
            lastTxid = txid;
            ++rows;
        }
        more = body[key::has_more].asBool();
        after = toJsonText(body[key::next_after]);
    }
    EXPECT_EQ(rows, 24);  // the workspace row and 23 tags; memberships belong to the user stream
    EXPECT_EQ(pages, 6);

    // The engine gets the same rows with small pages.
    auto annClient = client("ann@orvanta.test", ann, 1);
    EXPECT_TRUE(annClient->sync().complete);
    EXPECT_EQ(annClient->engine->rows(Table::tags).size(), 23u);
}

TEST_F(ServerTest, EpochBumpAndPurgeHorizonRestartAStream) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    auto annClient = client("ann@orvanta.test", ann, 1);
    std::vector<sync::Notice::Kind> notices;
    std::set<std::string> restarted;
    annClient->engine->onNotice([&](const sync::Notice& n) {
        notices.push_back(n.kind);
        if (n.kind == sync::Notice::Kind::resync) restarted.insert(n.stream);
    });
    EXPECT_TRUE(annClient->sync().complete);

    const Row profile = admin->row(Table::profiles, ann);
    admin->write([&](int64_t txid) {
        writer->put(
            Table::profiles,
            contracts::JsonObjectBuilder(profile.view()).set(key::sync_epoch, Json(1)).build(), ann,
            txid);
        return true;
    });
    EXPECT_FALSE(annClient->sync().complete);
    EXPECT_EQ(notices.front(), sync::Notice::Kind::resync);
    EXPECT_TRUE(annClient->sync().complete);

    // A tombstone purged beyond a device's cursor forces that device to download its stream
    // again: it could not otherwise learn of the deletion.
    auto tag = annClient->engine->upsert(Table::tags, contracts::newUuidV7(wall),
                                         contracts::parseJson(R"({"name":"gone"})"), ws);
    const std::string tagId(std::get<Json>(tag)[key::id].asString());
    EXPECT_TRUE(annClient->sync().complete);
    qputenv("ORVANTA_DATA_DIR", (dir.path() + "/other-device").toUtf8());
    auto otherDevice = client("ann@orvanta.test", ann, 2);
    EXPECT_TRUE(otherDevice->sync().complete);
    otherDevice->engine->remove(Table::tags, tagId, ws);
    EXPECT_TRUE(otherDevice->sync().complete);
    EXPECT_EQ(runAdmin(dir.path() + "/server", {"purge", "--older-than-days", "0"}), 0);
    restarted.clear();
    EXPECT_FALSE(annClient->sync().complete);
    EXPECT_TRUE(restarted.contains(ws));
    EXPECT_TRUE(annClient->sync().complete);
    EXPECT_FALSE(annClient->engine->row(Table::tags, tagId));
}

TEST_F(ServerTest, DeviceLinkHandsOverASessionOnce) {
    const std::string ann = addUser("ann@orvanta.test");
    const QByteArray form =
        "email=ann%40orvanta.test&password=password-1&nonce=the-nonce&client=desktop";
    HttpResult confirmed =
        call("POST", "/link", form, std::nullopt, false, "application/x-www-form-urlencoded");
    ASSERT_EQ(confirmed.status, 303);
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
    HttpResult wrongNonce = exchange("other-nonce");
    EXPECT_EQ(wrongNonce.status, 404);
    EXPECT_EQ(wrongNonce.json()[key::code].asString(), "not_found");
    HttpResult linked = exchange("the-nonce");
    ASSERT_EQ(linked.status, 200);
    const std::string access(linked.json()[Key::intern("access_token")].asString());
    EXPECT_EQ(call("GET", "/auth/v1/user", {}, access).json()[key::id].asString(), ann);
    EXPECT_EQ(exchange("the-nonce").json()[key::code].asString(), "not_found");  // used up

    HttpResult wrongPassword =
        call("POST", "/link", "email=ann%40orvanta.test&password=nope&nonce=n", std::nullopt, false,
             "application/x-www-form-urlencoded");
    EXPECT_EQ(wrongPassword.status, 401);

    for (int i = 0; i < 7; ++i) exchange("the-nonce");
    HttpResult throttled = exchange("the-nonce");
    EXPECT_EQ(throttled.status, 429);
    EXPECT_EQ(throttled.json()[key::code].asString(), "rate_limited");
}

TEST_F(ServerTest, PagesEscapeWhatTheyShow) {
    HttpResult problem = call("POST", "/signup", "email=%3Cscript%3E&password=short", std::nullopt,
                              false, "application/x-www-form-urlencoded");
    EXPECT_EQ(problem.status, 400);
    EXPECT_EQ(problem.body.indexOf("<script>"), -1);
    HttpResult created =
        call("POST", "/signup", "name=Eve&email=eve%40orvanta.test&password=long-enough",
             std::nullopt, false, "application/x-www-form-urlencoded");
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(signIn("eve@orvanta.test", "long-enough")[Key::intern("user")][key::email].asString(),
              "eve@orvanta.test");
    EXPECT_EQ(call("GET", "/link", {}, std::nullopt, false).status, 200);
}

}  // namespace
}  // namespace orvanta::devserver
