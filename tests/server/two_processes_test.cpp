// Two server processes over one PostgreSQL database, as behind a load balancer: this test's
// own server and a real orvanta-devserver beside it, sharing the signing secret. What one
// process does, the other sees; what both do at once, happens once.

#include <gtest/gtest.h>

#include <QProcess>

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
        call("POST", "/link", "email=ann%40orvanta.test&password=password-1&nonce=n1",
             std::nullopt, false, "application/x-www-form-urlencoded");
    const QString location = QString::fromUtf8(confirmed.location);
    ASSERT_TRUE(location.startsWith("orvanta://link?code=")) << location.toStdString();
    const QByteArray body = R"({"code":")" + location.section(u'=', 1).toUtf8() +
                            R"(","nonce":"n1"})";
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
            return send(at, "POST",
                        QByteArray::fromStdString(pushArgs(upsert(
                            contracts::newUuidV7(wall), "projects", quoted(ws), project, patch, hlc))),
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

}  // namespace
}  // namespace orvanta::devserver::testing
