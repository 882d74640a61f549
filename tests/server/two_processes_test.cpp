// Two server processes over one PostgreSQL database, as behind a load balancer: this test's
// own server and a real orvanta-devserver beside it, sharing the signing secret. What one
// process does, the other sees; what both do at once, happens once.

#include <gtest/gtest.h>

#include <QProcess>

#include <map>
#include <set>

#include "server_fixture.h"

namespace orvanta::devserver::testing {
namespace {

namespace key = contracts::key;

// 32 bytes, given to both processes.
const QByteArray kSharedSecret = QByteArray(32, '\x5a');

class TwoProcesses : public ServerTest {
protected:
    void SetUp() override {
        if (database.conninfo().empty()) {
            GTEST_SKIP() << "two processes share one database in PostgreSQL only";
        }
        serverOptions.auth.signingSecret = kSharedSecret;
        ServerTest::SetUp();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVANTA_JWT_SECRET", QString::fromLatin1(kSharedSecret.toHex()));
        environment.insert("ORVANTA_PUBLISHABLE_KEY", kKey);
        other_.setProcessEnvironment(environment);
        other_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other_.start(ORVANTA_DEVSERVER_BINARY,
                     {"serve", "--port", "0", "--data", dir.path() + "/other", "--store",
                      "postgres", "--pg", QString::fromStdString(database.conninfo())});
        ASSERT_TRUE(other_.waitForReadyRead(10000));
        // "listening http://127.0.0.1:PORT"
        otherUrl_ = QString::fromUtf8(other_.readLine()).trimmed().section(u' ', 1);
        ASSERT_TRUE(otherUrl_.startsWith("http://127.0.0.1:")) << otherUrl_.toStdString();
    }
    void TearDown() override {
        other_.kill();
        other_.waitForFinished();
    }

    QString otherUrl(const QString& path) const { return otherUrl_ + path; }

    QProcess other_;
    QString otherUrl_;
};

// Each process takes its token to rotate; one of them finds it used, and the session ends.
TEST_F(TwoProcesses, ARefreshTokenUsedTwiceAtOnceGivesOneSessionThenEndsIt) {
    addUser("ann@orvanta.test");
    const QByteArray body = QByteArray::fromStdString(
        R"({"refresh_token":")" +
        std::string(signIn("ann@orvanta.test")[key::refresh_token].asString()) + "\"}");
    const QString path = "/auth/v1/token?grant_type=refresh_token";
    QNetworkReply* there = send(otherUrl(path), "POST", body);
    QNetworkReply* here = send(url(path), "POST", body);
    const HttpResult answers[] = {finish(here), finish(there)};

    const auto granted = std::count_if(std::begin(answers), std::end(answers),
                                       [](const HttpResult& r) { return r.status == 200; });
    ASSERT_EQ(granted, 1) << answers[0].status << ' ' << answers[1].status;
    const HttpResult& session = answers[0].status == 200 ? answers[0] : answers[1];
    const HttpResult& refused = answers[0].status == 200 ? answers[1] : answers[0];
    EXPECT_EQ(refused.status, 400);
    // The token was copied: the session it rotated into ends too, on either process.
    EXPECT_EQ(finish(send(otherUrl(path), "POST",
                          QByteArray::fromStdString(
                              R"({"refresh_token":")" +
                              std::string(session.json()[key::refresh_token].asString()) + "\"}")))
                  .status,
              400);
}

// The code a sign-in's link page hands the program, exchanged on both processes at once: one
// of them hands over the session.
TEST_F(TwoProcesses, ALinkCodeUsedTwiceAtOnceGivesOneSession) {
    addUser("ann@orvanta.test");
    const HttpResult confirmed =
        call("POST", "/link", "email=ann%40orvanta.test&password=password-1&nonce=n1", std::nullopt,
             false, "application/x-www-form-urlencoded");
    const QString location = QString::fromUtf8(confirmed.location);
    ASSERT_TRUE(location.startsWith("orvanta://link?code=")) << location.toStdString();
    const QByteArray body =
        R"({"code":")" + location.section(u'=', 1).toUtf8() + R"(","nonce":"n1"})";
    const QString path = "/functions/v1/device-link";
    QNetworkReply* there = send(otherUrl(path), "POST", body);
    QNetworkReply* here = send(url(path), "POST", body);
    const int statuses[] = {finish(here).status, finish(there).status};
    EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), 200), 1)
        << statuses[0] << ' ' << statuses[1];
    EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), 404), 1);
}

// Two people rename and recolour one project at once, through two processes: both columns
// stay, and each process's pull serves the row as the other wrote it.
TEST_F(TwoProcesses, OneRowEditedThroughBothProcessesKeepsEveryColumn) {
    const std::string ann = addUser("ann@orvanta.test");
    const std::string ws = personalWorkspace(ann);
    const std::string token = accessToken("ann@orvanta.test");
    const std::string project = contracts::newUuidV7(wall);
    // The other process keeps the system's time: stamps of now are in time for both.
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const auto stamp = [](int64_t ms) { return std::to_string(ms) + ":0000:0000000a"; };
    ASSERT_EQ(pushOne(upsert(contracts::newUuidV7(wall), "projects", quoted(ws), project,
                             R"({"name":"Audit","color":"#111111","workspace_id":")" + ws + "\"}",
                             stamp(now)),
                      token)[key::status]
                  .asString(),
              "applied");

    for (int round = 1; round <= 5; ++round) {
        const std::string hlc = stamp(now + round);
        const std::string name = "Audit " + std::to_string(round);
        const std::string color = "#22222" + std::to_string(round);
        const auto push = [&](const QString& at, const std::string& patch) {
            return send(
                at, "POST",
                QByteArray::fromStdString(pushArgs(upsert(contracts::newUuidV7(wall), "projects",
                                                          quoted(ws), project, patch, hlc))),
                token);
        };
        QNetworkReply* renamed = push(url("/rest/v1/rpc/sync_push"), R"({"name":")" + name + "\"}");
        QNetworkReply* recoloured =
            push(otherUrl("/rest/v1/rpc/sync_push"), R"({"color":")" + color + "\"}");
        for (QNetworkReply* reply : {renamed, recoloured}) {
            const HttpResult answer = finish(reply);
            ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
            EXPECT_EQ(answer.json()[key::results].at(0)[key::status].asString(), "applied");
        }
        const Row stored = admin->row(Table::projects, project);
        EXPECT_EQ(stored[key::name].asString(), name) << "round " << round;
        EXPECT_EQ(stored[key::color].asString(), color) << "round " << round;
    }
}

// Pushers of three users into their own workspaces and one they share, through both processes
// at once, while another transaction holds the lowest id open until they are done: commits land
// out of transaction-id order. Engines pulling with small pages then hold what the database
// holds, row for row.
TEST_F(TwoProcesses, ConcurrentPushersThroughBothProcessesEndWithEveryReplicaEqualToTheDatabase) {
    const std::vector<std::string> emails{"ann@orvanta.test", "bob@orvanta.test",
                                          "cat@orvanta.test"};
    std::vector<std::string> users, tokens;
    for (const std::string& email : emails) users.push_back(addUser(email));
    for (const std::string& email : emails) tokens.push_back(accessToken(email));
    const std::string shared = personalWorkspace(users[0]);
    admin->write([&](int64_t txid) {
        for (size_t u = 1; u < users.size(); ++u) {
            addMembership(*writer, shared, users[u], "member", txid);
        }
        return true;
    });

    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    int tags = 0;
    std::vector<QNetworkReply*> pushes;
    const auto sendPushes = [&] {
        for (int n = 0; n < 36; ++n) {
            const size_t u = static_cast<size_t>(n) % users.size();
            const std::string ws = n % 2 ? shared : personalWorkspace(users[u]);
            std::string mutations;
            // Pushes of one change and of twenty: the small ones overtake the large.
            for (int m = 0; m < (n % 3 == 0 ? 20 : 1); ++m, ++tags) {
                if (!mutations.empty()) mutations += ',';
                mutations += upsert(
                    contracts::newUuidV7(wall), "tags", quoted(ws), contracts::newUuidV7(wall),
                    R"({"name":"t)" + std::to_string(tags) + R"(","workspace_id":")" + ws + "\"}",
                    std::to_string(now + tags) + ":0000:0000000a");
            }
            const QString at =
                n % 2 ? otherUrl("/rest/v1/rpc/sync_push") : url("/rest/v1/rpc/sync_push");
            pushes.push_back(
                send(at, "POST", QByteArray::fromStdString(pushArgs(mutations)), tokens[u]));
        }
        for (QNetworkReply* push : pushes) {
            const HttpResult answer = finish(push);
            ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
            JsonView results = answer.json()[key::results];
            for (uint32_t i = 0; i < results.size(); ++i) {
                ASSERT_EQ(results.at(i)[key::status].asString(), "applied");
            }
        }
    };
    // Another process's transaction takes its id first and commits after them all.
    admin->write([&](int64_t txid) {
        putTag(shared, "held open", users[0], txid);
        sendPushes();
        return true;
    });
    const int overtaken = std::stoi(database.scalar(
        "WITH t AS (SELECT DISTINCT txid, pg_xact_commit_timestamp((txid % 4294967296)::text::xid) "
        "AS at FROM rows) SELECT count(*) FROM t AS a JOIN t AS b ON a.txid < b.txid "
        "AND a.at > b.at"));
    EXPECT_GT(overtaken, 0) << "every commit landed in transaction-id order";

    // Every user's engine, pulling seven rows a page, ends with the tags the database holds.
    std::map<std::string, std::set<std::string>> stored;
    admin->forEachRow(Table::tags, [&](const Row& tag) {
        stored[std::string(tag[key::workspace_id].asString())].emplace(tag[key::name].asString());
        return true;
    });
    size_t storedTags = 0;
    for (const auto& [workspace, names] : stored) storedTags += names.size();
    ASSERT_EQ(storedTags, static_cast<size_t>(tags + 1));
    for (size_t u = 0; u < users.size(); ++u) {
        auto engine =
            client(emails[u], users[u], static_cast<int>(u) + 1,
                   {.dataDir = dir.path() + "/device-" + QString::number(u), .pullPageSize = 7});
        ASSERT_TRUE(engine->sync().complete);
        std::map<std::string, std::set<std::string>> replica;
        for (const Row& tag : engine->engine->rows(Table::tags)) {
            replica[std::string(tag[key::workspace_id].asString())].emplace(
                tag[key::name].asString());
        }
        const std::string own = personalWorkspace(users[u]);
        EXPECT_EQ(replica[shared], stored[shared]) << emails[u];
        EXPECT_EQ(replica[own], stored[own]) << emails[u];
    }
}

}  // namespace
}  // namespace orvanta::devserver::testing
