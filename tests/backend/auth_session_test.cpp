#include <gtest/gtest.h>

#include <QFile>

#include "backend/auth_session.h"
#include "backend/secret_store.h"
#include "server/server_fixture.h"
#include "support/captured_log.h"

namespace orvanta::devserver::testing {
namespace {

using backend::AuthEvent;
using backend::AuthSession;
using orvanta::testing::runTask;

class AuthSessionTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        start();
        userId = addUser("ann@orvanta.test");
    }

    // A session over the secret store as a program start finds it.
    void start() {
        auth = std::make_unique<AuthSession>(backend::BackendConfig{QUrl(url("/")), kKey}, secrets,
                                             [this] { return wall; });
        listening = auth->onAuthStateChange([this](AuthEvent e) { events.push_back(e); });
    }

    // Signs in with the password grant and hands the tokens over, as a device link does.
    void signInThroughTokens() {
        const Json tokens = signIn("ann@orvanta.test");
        ASSERT_EQ(runTask(auth->setSession(
                      std::string(tokens[contracts::key::access_token].asString()),
                      std::string(tokens[contracts::key::refresh_token].asString()))),
                  std::nullopt);
    }

    std::optional<backend::Session> session() { return runTask(auth->getSession()); }

    QByteArray storedText() {
        QFile file(secretsDir + "/ov.auth.secret");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Stores `text` as the session and starts again, so the next read finds it.
    void storeAndRestart(const std::string& text) {
        ASSERT_TRUE(runTask(secrets->write("ov.auth", text)));
        start();
    }
    void store(const backend::Session& s) { storeAndRestart(contracts::toJsonText(s.toJson())); }

    QString secretsDir = dir.path() + "/secrets";
    std::shared_ptr<backend::SecretStore> secrets = backend::fileSecretStore(secretsDir);
    std::unique_ptr<AuthSession> auth;
    std::string userId;
    std::vector<AuthEvent> events;
    std::function<void()> listening;
};

TEST_F(AuthSessionTest, TokensHandedOverBecomeTheSessionTheClientSpeaksWith) {
    orvanta::testing::CapturedLog log;
    signInThroughTokens();
    EXPECT_EQ(events, std::vector{AuthEvent::signed_in});
    const auto s = session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->userId, userId);
    EXPECT_EQ(s->email, "ann@orvanta.test");
    EXPECT_EQ(s->expiresAt, wall / 1000 + accessTtlSeconds);

    // Kept for its owner's eyes only, in a folder no one else may enter.
    EXPECT_EQ(QFile(secretsDir + "/ov.auth.secret").permissions() & 0x0077, 0);
    EXPECT_EQ(QFile(secretsDir).permissions() & 0x0077, 0);
    EXPECT_NE(storedText().indexOf(QByteArray::fromStdString(s->refreshToken)), -1);

    // RPCs go out as the session's user.
    const auto answer = runTask(auth->client()->rpc(
        "sync_pull",
        contracts::parseJson(R"({"p_device_id":"01890000-0000-7000-8000-000000000001",)"
                             R"("p_workspace_id":null,"p_cursor":null,)"
                             R"("p_after":null,"p_limit":10})")));
    EXPECT_EQ(answer.status, 200);

    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(QString::fromStdString(s->accessToken)) ||
                     line.contains(QString::fromStdString(s->refreshToken)))
            << line.toStdString();
    }
}

TEST_F(AuthSessionTest, TokensTheBackendDoesNotKnowAreRefused) {
    EXPECT_NE(runTask(auth->setSession("not-a-token", "r")), std::nullopt);
    EXPECT_NE(runTask(auth->setSession("", "r")), std::nullopt);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(session());
}

TEST_F(AuthSessionTest, TheStoreIsReadOnceAtTheFirstRequest) {
    signInThroughTokens();
    start();
    const auto stored = session();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(runTask(secrets->remove("ov.auth")));
    EXPECT_EQ(session()->accessToken, stored->accessToken);  // from memory from here on
}

TEST_F(AuthSessionTest, AnAccessTokenAboutToExpireIsRenewedFirst) {
    signInThroughTokens();
    const auto first = session();
    ASSERT_TRUE(first);
    wall += (accessTtlSeconds - 91) * 1000LL;
    EXPECT_EQ(session()->accessToken, first->accessToken);  // 91 s left: kept

    wall += 2000;
    const auto renewed = session();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->accessToken, first->accessToken);
    EXPECT_NE(renewed->refreshToken, first->refreshToken);
    EXPECT_EQ(renewed->email, "ann@orvanta.test");
    EXPECT_EQ(session()->refreshToken, renewed->refreshToken);  // and kept
}

TEST_F(AuthSessionTest, ARefusedRefreshTokenEndsTheSession) {
    signInThroughTokens();
    backend::Session stale = *session();
    stale.refreshToken = "0123456789abcdef";
    stale.expiresAt = wall / 1000;
    store(stale);
    EXPECT_FALSE(session());
    EXPECT_EQ(events, (std::vector{AuthEvent::signed_in, AuthEvent::signed_out}));
    EXPECT_TRUE(storedText().isEmpty());
}

TEST_F(AuthSessionTest, WithoutAnAnswerTheStoredSessionServesOffline) {
    signInThroughTokens();
    backend::Session expiring = *session();
    expiring.expiresAt = wall / 1000;
    store(expiring);
    server.reset();  // nothing listens any more
    const auto offline = session();
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->accessToken, expiring.accessToken);
    EXPECT_EQ(events, std::vector{AuthEvent::signed_in});
}

TEST_F(AuthSessionTest, SigningOutEndsTheSessionHereAndAtTheBackend) {
    signInThroughTokens();
    const std::string token = session()->accessToken;
    EXPECT_EQ(runTask(auth->signOut()), std::nullopt);
    EXPECT_FALSE(session());
    EXPECT_EQ(events.back(), AuthEvent::signed_out);
    EXPECT_EQ(call("GET", "/auth/v1/user", {}, token).status, 401);
}

TEST_F(AuthSessionTest, ARefusedSignOutStillClearsTheLocalSession) {
    signInThroughTokens();
    backend::Session forged = *session();
    forged.accessToken = "forged.token.value";
    store(forged);
    EXPECT_NE(runTask(auth->signOut()), std::nullopt);
    EXPECT_FALSE(session());
    EXPECT_EQ(events.back(), AuthEvent::signed_out);
}

TEST_F(AuthSessionTest, AStoredSessionThatIsNotOneReadsAsNone) {
    for (const char* stored : {"not json", "{}",
                               R"({"access_token":"a","refresh_token":"r",)"
                               R"("expires_at":1,"user":{"id":"x"}})"}) {
        storeAndRestart(stored);
        EXPECT_FALSE(session()) << stored;
    }
    EXPECT_TRUE(events.empty());
}

// Where no keychain service answers, secrets go to the owner-only file, said once.
TEST(SecretStore, AKeychainThatDoesNotAnswerFallsBackToTheFile) {
    QTemporaryDir dir;
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path().toUtf8() + "/no-bus");
    orvanta::testing::CapturedLog log;
    auto store =
        backend::keychainSecretStore("orvanta-test", dir.path(), std::chrono::milliseconds(2000));
    EXPECT_TRUE(runTask(store->write("ov.auth", "secret-value")));
    EXPECT_EQ(runTask(store->read("ov.auth")), "secret-value");
    EXPECT_TRUE(QFile::exists(dir.path() + "/ov.auth.secret"));
    EXPECT_TRUE(runTask(store->remove("ov.auth")));
    EXPECT_EQ(runTask(store->read("ov.auth")), std::nullopt);
    EXPECT_EQ(log.lines().filter("secrets are kept in").size(), 1);
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("secret-value"));
    if (bus.isNull()) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    }
}

}  // namespace
}  // namespace orvanta::devserver::testing
