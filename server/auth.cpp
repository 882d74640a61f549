/*
 * Checks passwords and issues, renews and verifies the tokens of a session. A session starts in
 * issueSession with a new id and start time; Auth::session signs an access token for it and stores
 * the hash of a random refresh token. refresh swaps that token for a new pair under the same id
 * and start time, so the lifetime keeps counting from sign-in. verifyAccessToken needs only the
 * signing secret and the clock, not the database, while logout works on the stored sessions. The
 * secret must be settled in the constructor before anything can be signed.
 */
#include "auth.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <stdexcept>

#include "base/owner_only.h"
#include "contracts/backend_calls.h"
#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "server_log.h"

namespace orvanta::devserver {

namespace key = contracts::key;
namespace calls = contracts::backend;
using contracts::JsonObjectBuilder;
using contracts::Key;

namespace {

constexpr std::string_view kPasswordScheme = "pbkdf2-sha256";
// Not checked when a stored hash is read, so a change affects only hashes made afterwards.
constexpr int kSaltBytes = 16;
// Also the length derived when a stored password is checked. Changing it would make every existing
// hash fail, because sameBytes refuses keys of different length.
constexpr int kPasswordKeyBytes = 32;
// Both the size of a generated secret and the least size accepted, so raising it would refuse
// secret files made before.
constexpr int kSecretBytes = 32;

// This alphabet contains neither '$' nor '.', so encoded parts can be joined with those characters
// and split again without escaping.
QByteArray base64url(const QByteArray& data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Without the abort flag Qt skips characters outside the alphabet, and damaged text would decode
// to some other bytes instead of being refused.
std::optional<QByteArray> fromBase64url(const QByteArray& text) {
    auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

QByteArray randomBytes(int count) {
    // Left uninitialized because the system generator fills every byte on the next line.
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

// Compares in time independent of where the texts differ.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // Stopping early here gives away only the length, not where the contents differ.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Any differing bit stays set in `diff`, and the loop runs to the end even after the first
    // difference: 0x41 ^ 0x43 leaves 0x02, which later equal bytes cannot clear.
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// OpenSSL's PBKDF2 keeps the HMAC's inner and outer states between iterations: four times the
// speed of a loop of whole HMACs, so the same sign-in cost buys four times the iterations.
QByteArray derive(std::string_view password, const QByteArray& salt, int iterations) {
    QByteArray key(kPasswordKeyBytes, Qt::Uninitialized);
    // OpenSSL answers 1 for success. Anything else must throw, since the key buffer starts
    // uninitialized and could otherwise be used as if it were a key.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          kPasswordKeyBytes, reinterpret_cast<unsigned char*>(key.data())) != 1) {
        throw std::runtime_error("cannot derive a password key");
    }
    return key;
}

// The fields of a stored hash after decoding: salt and key are raw bytes here, not base64url text.
struct StoredPassword {
    int iterations;
    QByteArray salt;
    QByteArray key;
};

// Expects exactly four parts separated by '$', the first being the scheme. A count that is not a
// number or is below 1, or a salt or key that does not decode, gives nothing. verify then answers
// false and needsRehash answers true.
std::optional<StoredPassword> parseStoredPassword(std::string_view stored) {
    const QList<QByteArray> parts =
        QByteArray(stored.data(), static_cast<qsizetype>(stored.size())).split('$');
    if (parts.size() != 4 || parts[0] != QByteArrayView(kPasswordScheme)) return std::nullopt;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    const auto salt = fromBase64url(parts[2]);
    const auto key = fromBase64url(parts[3]);
    if (!ok || iterations < 1 || !salt || !key) return std::nullopt;
    return StoredPassword{iterations, *salt, *key};
}

// The secret that signs access tokens: made once per data folder, never printed. Anyone who
// can read it can sign in as anyone, so the server does not start with one others can read.
QByteArray loadOrCreateSecret(const QString& dataDir) {
    const QString path = dataDir + "/jwt-secret";
    // The folder holds nothing else when the rows live in PostgreSQL.
    if (!base::makeOwnerOnlyFolder(dataDir)) {
        throw std::runtime_error("cannot make " + dataDir.toStdString() + " the owner's alone");
    }
    // QFileInfo::exists follows links and is false for a link whose target is missing. The second
    // test keeps such a link from counting as an absent file; it goes on to the owner-only check
    // instead.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        const QByteArray secret = randomBytes(kSecretBytes);
        // The file holds hex, 64 digits for 32 bytes, while the raw bytes are returned, just as
        // the reading path below decodes them.
        if (base::createOwnerOnlyFile(path, secret.toHex())) return secret;
        // Made meanwhile by another process of this data folder: read below.
    }
    // Checked before the contents are read, both for a file that was already there and for one
    // another process has just made.
    if (!base::isOwnerOnlyFile(path)) {
        throw std::runtime_error("the signing secret " + path.toStdString() +
                                 " is not a plain file for its owner alone (mode 0600)");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the signing secret");
    // Trimming allows a line break at the end. fromHex skips characters that are not hex digits,
    // so damage shows up as a shorter result, which the size check below catches.
    const QByteArray secret = QByteArray::fromHex(file.readAll().trimmed());
    if (secret.size() < kSecretBytes) throw std::runtime_error("the signing secret is damaged");
    return secret;
}

}  // namespace

// Uses no salt, so the same token always gives the same 64 hex digits and its record can be found
// by them.
std::string tokenHash(std::string_view token) {
    return QCryptographicHash::hash(QByteArray(token.data(), static_cast<qsizetype>(token.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The text has two digits per byte, so randomHex(32) is 64 characters long.
std::string randomHex(int bytes) {
    return randomBytes(bytes).toHex().toStdString();
}

// Each call draws a new salt, so hashing one password twice gives different texts, and a check has
// to go through verify instead of comparing hashes. The 16 salt bytes become 22 characters and the
// 32 key bytes 43.
std::string PasswordHasher::hash(std::string_view password) const {
    const QByteArray salt = randomBytes(kSaltBytes);
    return std::string(kPasswordScheme) + "$" + std::to_string(iterations_) + "$" +
           base64url(salt).toStdString() + "$" +
           base64url(derive(password, salt, iterations_)).toStdString();
}

// Derives again with the salt and count found in `stored`, not with this hasher's count, so older
// hashes still verify. Unreadable text is a mismatch.
bool PasswordHasher::verify(std::string_view password, std::string_view stored) {
    const auto parsed = parseStoredPassword(stored);
    return parsed && sameBytes(derive(password, parsed->salt, parsed->iterations), parsed->key);
}

bool PasswordHasher::check(const std::optional<Account>& account, std::string_view password) const {
    // Made once, at this hasher's own count, from a random password that is not kept. The member
    // is mutable so that this const method can fill it.
    if (unknownAccount_.empty()) unknownAccount_ = hash(randomHex(16));
    const bool matches = verify(password, account ? account->passwordHash : unknownAccount_);
    // The account is tested only after the derivation has run, so both cases do that work. A match
    // against the substitute hash still answers false.
    return account && matches;
}

// Only a lower count asks for a new hash: with 600000 here, 100000 gives true and 700000 gives
// false. The caller has to make the new hash while it still holds the password.
bool PasswordHasher::needsRehash(std::string_view stored) const {
    const auto parsed = parseStoredPassword(stored);
    return !parsed || parsed->iterations < iterations_;
}

// The data folder is touched only when the policy brings no secret. `policy` is copied instead of
// moved because the iteration count is read from it after policy_ has been set.
Auth::Auth(ServerDatabase& db, const QString& dataDir, AuthPolicy policy, WallClock wall)
    : db_(db),
      secret_(policy.signingSecret.isEmpty() ? loadOrCreateSecret(dataDir) : policy.signingSecret),
      policy_(policy),
      passwords_(policy.passwordIterations),
      wall_(std::move(wall)) {
    if (secret_.size() < kSecretBytes) {
        throw std::runtime_error("the signing secret must be at least " +
                                 std::to_string(kSecretBytes) + " bytes");
    }
}

// Builds header.payload.signature. The HMAC covers the encoded text with its dot, not the raw
// JSON, and verifyAccessToken recomputes it over the same text.
std::string Auth::sign(std::string_view payload) const {
    const QByteArray header = base64url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray body =
        base64url(QByteArray(payload.data(), static_cast<qsizetype>(payload.size())));
    const QByteArray signingInput = header + '.' + body;
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, secret_, QCryptographicHash::Sha256);
    return (signingInput + '.' + base64url(signature)).toStdString();
}

// The current time is both the base of the session id and the start of the session; refresh passes
// that start on unchanged.
Json Auth::issueSession(const Account& account) {
    const int64_t now = wall_();
    return session(account, contracts::newUuidV7(now), now);
}

Json Auth::session(const Account& account, const std::string& session, int64_t startedAtMs) {
    const int64_t now = wall_();
    // The clock gives milliseconds but the claims are in seconds: at 1700000000999 with the
    // default 3600, iat is 1700000000 and exp is 1700003600.
    const int64_t expiresAt = now / 1000 + policy_.accessTtlSeconds;
    const std::string payload = contracts::toJsonText(JsonObjectBuilder()
                                                          .set(Key::intern("aud"), "authenticated")
                                                          .set(Key::intern("exp"), Json(expiresAt))
                                                          .set(Key::intern("iat"), Json(now / 1000))
                                                          .set(Key::intern("sub"), account.id)
                                                          .set(Key::intern("email"), account.email)
                                                          .set(Key::intern("role"), "authenticated")
                                                          .set(Key::intern("session_id"), session)
                                                          .build());
    // The plain token leaves only in the answer and the store gets its hash, so it cannot be shown
    // again later.
    const std::string refreshToken = randomHex(32);
    db_.addRefreshToken(tokenHash(refreshToken), account.id, session, now, startedAtMs);
    return JsonObjectBuilder()
        .set(key::access_token, sign(payload))
        .set(Key::intern("token_type"), "bearer")
        .set(Key::intern("expires_in"), Json(policy_.accessTtlSeconds))
        .set(Key::intern("expires_at"), Json(expiresAt))
        .set(key::refresh_token, refreshToken)
        .set(Key::intern("user"), userJson(account))
        .build();
}

std::optional<Json> Auth::refresh(std::string_view refreshToken) {
    const std::string hash = tokenHash(refreshToken);
    // Refused without a transaction: made-up tokens cost the database nothing.
    if (!db_.refreshTokenKnown(hash)) return std::nullopt;
    std::optional<Json> answer;
    // Not a write of rows: rotating a token spends no transaction id.
    db_.batch([&] {
        // The lookup above is only a filter; this one decides, inside the batch. It also tells
        // whether the token had been used before, which separates a normal rotation from a repeat.
        const auto use = db_.useRefreshToken(hash);
        if (!use) return;
        if (use->usedBefore) {
            // Two holders of one token: one of them copied it, and which one cannot be told.
            qCWarning(lcDevServer) << "a used refresh token came back; ending session"
                                   << use->sessionId.c_str() << "of user" << use->userId.c_str();
            db_.revokeSessions(use->userId, use->sessionId, std::nullopt);
            return;
        }
        // Measured from sign-in, not from the last rotation. The default 30 days are 2592000000
        // ms, and a session exactly that old may still be renewed.
        if (wall_() - use->sessionStartedAtMs > policy_.sessionLifetimeSeconds * 1000) {
            db_.revokeSessions(use->userId, use->sessionId, std::nullopt);
            return;
        }
        const auto account = db_.accountById(use->userId);
        // Keeps the session's id and start, so rotating never extends its lifetime. If the account
        // no longer exists, the answer stays empty.
        if (account) answer = session(*account, use->sessionId, use->sessionStartedAtMs);
    });
    return answer;
}

// Answers nothing at the first check that fails: three parts, signature, algorithm, expiry, then
// the claims a Caller needs.
std::optional<Caller> Auth::verifyAccessToken(std::string_view token) const {
    const QList<QByteArray> parts =
        QByteArray(token.data(), static_cast<qsizetype>(token.size())).split('.');
    if (parts.size() != 3) return std::nullopt;
    // Computed over the parts exactly as received, so a change to either one gives a different
    // signature.
    const QByteArray expected = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret_,
                                                                 QCryptographicHash::Sha256);
    // Compared as text: only the one canonical encoding of the signature is accepted.
    const auto header = fromBase64url(parts[0]);
    const auto payload = fromBase64url(parts[1]);
    // The signature is settled before any JSON is parsed, so the claims are read only from text
    // signed with this secret.
    if (!header || !payload || !sameBytes(parts[2], base64url(expected))) return std::nullopt;
    const auto headerJson = contracts::tryParseJson(header->toStdString());
    const auto claims = contracts::tryParseJson(payload->toStdString());
    if (!headerJson || !claims || headerJson->view().find("alg").asString() != "HS256")
        return std::nullopt;
    const JsonView exp = claims->view().find("exp");
    // A token is refused from the very second in exp: with exp 1000 it passes at 999.9 seconds and
    // fails at 1000. A missing or non-integer exp is refused too.
    if (!exp.isInt() || exp.asInt() <= wall_() / 1000) return std::nullopt;
    const auto sub = contracts::stringMember(*claims, Key::intern("sub"));
    const auto email = contracts::stringMember(*claims, Key::intern("email"));
    const auto session = contracts::stringMember(*claims, Key::intern("session_id"));
    if (!sub || !email || !session) return std::nullopt;
    // The strings are copied into the Caller, because the parsed claims end with this call.
    return Caller{std::string(*sub), std::string(*email), std::string(*session)};
}

// The local scope ends just the caller's session, and the others scope ends all of the user's
// sessions except that one. Any other text, including an empty or unknown scope, ends them all.
void Auth::logout(const Caller& caller, std::string_view scope) {
    if (scope == calls::kLogoutScopeLocal) {
        db_.revokeSessions(caller.userId, caller.sessionId, std::nullopt);
    } else if (scope == calls::kLogoutScopeOthers) {
        db_.revokeSessions(caller.userId, std::nullopt, caller.sessionId);
    } else {
        db_.revokeSessions(caller.userId, std::nullopt, std::nullopt);
    }
}

// Lists its fields one by one, so the password hash in the Account stays out of the answer that
// session() builds.
Json Auth::userJson(const Account& account) {
    return JsonObjectBuilder()
        .set(key::id, account.id)
        .set(key::email, account.email)
        .set(Key::intern("aud"), "authenticated")
        .set(key::role, "authenticated")
        .build();
}

}  // namespace orvanta::devserver
