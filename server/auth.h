#pragma once

// Accounts and sessions of the development backend: salted PBKDF2 password hashes, short-lived
// HS256 access tokens and rotating refresh tokens (stored hashed, each usable once, none past
// its session's lifetime).

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/wall_clock.h"
#include "contracts/json.h"
#include "server_db.h"

namespace orvanta::devserver {

using base::WallClock;

// Who a valid access token speaks for.
struct Caller {
    std::string userId;
    std::string email;
    std::string sessionId;
};

// Password hashes: salted PBKDF2-HMAC-SHA256, stored as "pbkdf2-sha256$<iterations>$<salt>$<key>"
// so that a hash made at a lower count stays readable and is replaced at the next sign-in.
class PasswordHasher {
public:
    // Current guidance for PBKDF2-HMAC-SHA256.
    static constexpr int kDefaultIterations = 600'000;

    explicit PasswordHasher(int iterations = kDefaultIterations) : iterations_(iterations) {}

    int iterations() const { return iterations_; }
    std::string hash(std::string_view password) const;
    // Whether `password` is the one `stored` was made from, at whatever count it was made.
    static bool verify(std::string_view password, std::string_view stored);
    // The password check of a sign-in; costs the same whether or not the account exists, so
    // answers do not tell which e-mail addresses have accounts.
    bool check(const std::optional<Account>& account, std::string_view password) const;
    // Whether `stored` was made at fewer iterations than this hasher's, or cannot be read.
    bool needsRehash(std::string_view stored) const;

private:
    int iterations_;
    mutable std::string unknownAccount_;  // what a sign-in for no account is checked against
};

struct AuthPolicy {
    int64_t accessTtlSeconds = 3600;
    // How long a session lasts from its sign-in, however often its refresh token is rotated.
    int64_t sessionLifetimeSeconds = 30 * 86400;
    int passwordIterations = PasswordHasher::kDefaultIterations;
    // The secret access tokens are signed with, shared by every process of one deployment;
    // when empty, one made at first use in the data folder.
    QByteArray signingSecret;
};

class Auth {
public:
    // Without a secret in `policy`, the signing secret is created in `dataDir` at first use,
    // readable by its owner only. Throws for a configured secret too short to be safe.
    Auth(ServerDatabase& db, const QString& dataDir, AuthPolicy policy, WallClock wall);

    const PasswordHasher& passwords() const { return passwords_; }

    // A new session: access token, refresh token, expiry and the user, as the token endpoint
    // answers it.
    Json issueSession(const Account& account);
    // Rotates a refresh token: the old one is used up; nothing for an unknown or used token,
    // or one whose session has outlived its lifetime. A used token presented again ends its
    // whole session, every token rotated from it too. Writes only for a known token.
    std::optional<Json> refresh(std::string_view refreshToken);
    // Nothing for a forged, malformed or expired token.
    std::optional<Caller> verifyAccessToken(std::string_view token) const;
    void logout(const Caller& caller, std::string_view scope);
    static Json userJson(const Account& account);

private:
    std::string sign(std::string_view payload) const;
    Json session(const Account& account, const std::string& sessionId, int64_t startedAtMs);

    ServerDatabase& db_;
    QByteArray secret_;
    AuthPolicy policy_;
    PasswordHasher passwords_;
    WallClock wall_;
};

// SHA-256 of a token or code, as stored.
std::string tokenHash(std::string_view token);
// `bytes` random bytes from the system's secure source, as lower-case hex.
std::string randomHex(int bytes);

}  // namespace orvanta::devserver
