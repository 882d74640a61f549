#pragma once

// Accounts and sessions of the development backend: salted PBKDF2 password hashes, short-lived
// HS256 access tokens and rotating refresh tokens (stored hashed, each usable once).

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

class Auth {
public:
    // The signing secret is created in `dataDir` at first use, readable by its owner only.
    Auth(ServerDatabase& db, const QString& dataDir, int64_t accessTtlSeconds, WallClock wall);

    static std::string hashPassword(std::string_view password);
    static bool verifyPassword(std::string_view password, std::string_view stored);
    // The password check of a sign-in; costs the same whether or not the account exists, so
    // answers do not tell which e-mail addresses have accounts.
    static bool checkPassword(const std::optional<Account>& account, std::string_view password);

    // A new session (a new session id when none is given): access token, refresh token, expiry
    // and the user, as the token endpoint answers it.
    Json issueSession(const Account& account, std::optional<std::string> sessionId = std::nullopt);
    // Rotates a refresh token: the old one is used up; nothing for an unknown or used token.
    // A used token presented again ends its whole session, every token rotated from it too.
    std::optional<Json> refresh(std::string_view refreshToken);
    // Nothing for a forged, malformed or expired token.
    std::optional<Caller> verifyAccessToken(std::string_view token) const;
    void logout(const Caller& caller, std::string_view scope);
    static Json userJson(const Account& account);

private:
    std::string sign(std::string_view payload) const;

    ServerDatabase& db_;
    QByteArray secret_;
    int64_t accessTtlSeconds_;
    WallClock wall_;
};

// SHA-256 of a token or code, as stored.
std::string tokenHash(std::string_view token);
// `bytes` random bytes from the system's secure source, as lower-case hex.
std::string randomHex(int bytes);

}  // namespace orvanta::devserver
