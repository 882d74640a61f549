// Sign-ins and refresh grants against guessing: what is throttled and what a guess costs.

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "sync/sqlite.h"

namespace orvanta::devserver {
namespace {

using namespace testing;
namespace key = contracts::key;

class SecuritySignIn : public ServerTest {
protected:
    int passwordGrant(const std::string& email, const std::string& password) {
        return call("POST", "/auth/v1/token?grant_type=password",
                    QByteArray::fromStdString(R"({"email":")" + email + R"(","password":")" +
                                              password + "\"}"))
            .status;
    }
    HttpResult refreshGrant(const std::string& token) {
        return call("POST", "/auth/v1/token?grant_type=refresh_token",
                    QByteArray::fromStdString(R"({"refresh_token":")" + token + "\"}"));
    }
    std::string storedHash(const std::string& email) {
        return admin->accountByEmail(email).value().passwordHash;
    }
};

TEST_F(SecuritySignIn, OnlyFailuresAreThrottledPerAccountAndPerAddress) {
    addUser("ann@orvanta.test");
    addUser("bob@orvanta.test");
    // Right passwords are never held back, however many devices sign in.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(passwordGrant("ann@orvanta.test", "password-1"), 200) << i;

    // Ten wrong guesses hold the account back, even from its right password; others go on.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(passwordGrant("ANN@orvanta.test", "guess"), 400) << i;
    EXPECT_EQ(passwordGrant("ann@orvanta.test", "password-1"), 429);
    EXPECT_EQ(passwordGrant("bob@orvanta.test", "password-1"), 200);
    wall += 60 * 1000;
    EXPECT_EQ(passwordGrant("ann@orvanta.test", "password-1"), 200);

    // Guesses spread over many accounts hold back the address they come from.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(passwordGrant("user" + std::to_string(i) + "@orvanta.test", "guess"), 400) << i;
    }
    EXPECT_EQ(passwordGrant("bob@orvanta.test", "password-1"), 429);
    wall += 60 * 1000;
    EXPECT_EQ(passwordGrant("bob@orvanta.test", "password-1"), 200);
}

TEST_F(SecuritySignIn, MadeUpRefreshTokensCostNothingAndAreThrottled) {
    addUser("ann@orvanta.test");
    const std::string refresh(signIn("ann@orvanta.test")[key::refresh_token].asString());
    const auto nextTxid = admin->meta("next_txid");
    // Commits by any other connection change the number this one reads; PostgreSQL has no such
    // count, and the refused grants are checked by their answers there.
    std::optional<sync::sqlite::Database> file;
    if (serverOptions.postgres.empty()) {
        file.emplace((serverOptions.dataDir + "/devserver.sqlite3").toStdString());
    }
    auto dataVersion = [&]() -> int64_t {
        if (!file) return 0;
        auto version = file->prepare("PRAGMA data_version");
        version.step();
        return version.integer(0);
    };
    const int64_t before = dataVersion();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(refreshGrant(randomHex(32)).status, 400) << i;
    }
    EXPECT_EQ(admin->meta("next_txid"), nextTxid);
    EXPECT_EQ(dataVersion(), before) << "a made-up token changed the database";
    EXPECT_EQ(refreshGrant(randomHex(32)).status, 429);
    EXPECT_EQ(refreshGrant(refresh).status, 429);
    wall += 60 * 1000;
    const HttpResult rotated = refreshGrant(refresh);
    EXPECT_EQ(rotated.status, 200);
    EXPECT_EQ(admin->meta("next_txid"), nextTxid) << "rotating a token spent a transaction id";
}

TEST_F(SecuritySignIn, ASessionEndsAtItsLifetimeHoweverOftenItIsRenewed) {
    addUser("ann@orvanta.test");
    std::string refresh(signIn("ann@orvanta.test")[key::refresh_token].asString());
    const int64_t lifetimeDays = AuthPolicy{}.sessionLifetimeSeconds / 86400;
    for (int64_t day = 1; day <= lifetimeDays; ++day) {
        wall += 86400 * 1000;
        const HttpResult rotated = refreshGrant(refresh);
        ASSERT_EQ(rotated.status, 200) << "day " << day;
        refresh = rotated.json()[key::refresh_token].asString();
    }
    wall += 1000;
    EXPECT_EQ(refreshGrant(refresh).status, 400);
    // A new sign-in starts a new lifetime.
    EXPECT_EQ(
        refreshGrant(std::string(signIn("ann@orvanta.test")[key::refresh_token].asString())).status,
        200);
}

// Hashes made at a lower cost stay valid and are brought to the current one at the next
// sign-in, by either way of signing in.
TEST_F(SecuritySignIn, PasswordsAreRehashedAtTheCurrentCostWhenTheyNextSignIn) {
    EXPECT_EQ(PasswordHasher().iterations(), 600000);
    server.reset();
    serverOptions.auth.passwordIterations = PasswordHasher::kDefaultIterations;
    restartServer();
    addUser("ann@orvanta.test");
    addUser("bob@orvanta.test");
    ASSERT_TRUE(storedHash("ann@orvanta.test").starts_with("pbkdf2-sha256$1000$"));

    EXPECT_EQ(passwordGrant("ann@orvanta.test", "wrong-password"), 400);
    EXPECT_TRUE(storedHash("ann@orvanta.test").starts_with("pbkdf2-sha256$1000$"));
    EXPECT_EQ(passwordGrant("ann@orvanta.test", "password-1"), 200);
    EXPECT_TRUE(storedHash("ann@orvanta.test").starts_with("pbkdf2-sha256$600000$"));
    EXPECT_EQ(passwordGrant("ann@orvanta.test", "password-1"), 200);
    EXPECT_EQ(passwordGrant("ann@orvanta.test", "wrong-password"), 400);

    const HttpResult linked =
        call("POST", "/link", "nonce=n&email=bob%40orvanta.test&password=password-1", std::nullopt,
             false, "application/x-www-form-urlencoded");
    EXPECT_EQ(linked.status, 303);
    EXPECT_TRUE(storedHash("bob@orvanta.test").starts_with("pbkdf2-sha256$600000$"));
}

}  // namespace
}  // namespace orvanta::devserver
