#include "backend/auth_session.h"

#include <QUrlQuery>

#include "backend/backend_log.h"
#include "backend/secret_store.h"
#include "contracts/backend_calls.h"
#include "contracts/known_keys.h"
#include "contracts/record_reader.h"
#include "contracts/value_types.h"

namespace orvanta::backend {

namespace calls = contracts::backend;
namespace key = contracts::key;
using contracts::Json;
using contracts::JsonObjectBuilder;
using contracts::JsonView;
using contracts::Key;
using contracts::RecordPath;

namespace {

const Key kUser = Key::intern("user");

// A token that is not a non-empty text cannot be sent.
std::string readToken(JsonView value, const RecordPath& at) {
    const std::string_view token = contracts::readString(value, at);
    if (token.empty()) contracts::refuse(at, "must not be empty");
    return std::string(token);
}

// The expiry an access token claims. The token is not verified here, only read, to know when
// to renew it; a token whose claim cannot be read counts as expired, and so is renewed first.
int64_t claimedExpiry(const std::string& accessToken) {
    const size_t first = accessToken.find('.');
    const size_t second = accessToken.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos) return 0;
    const QByteArray payload = QByteArray::fromBase64(
        QByteArray::fromStdString(accessToken.substr(first + 1, second - first - 1)),
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const auto claims = contracts::tryParseJson(payload.toStdString());
    return claims ? (*claims)[Key::intern("exp")].asInt(0) : 0;
}

// The stored session and the token grant's answer have the same shape.
contracts::Validated<Session> readSession(JsonView value) {
    return contracts::readRecord<Session>([&] {
        const RecordPath at;
        contracts::requireObject(value, at);
        Session s;
        s.accessToken = contracts::readMember(value, key::access_token, at, readToken);
        s.refreshToken = contracts::readMember(value, key::refresh_token, at, readToken);
        s.expiresAt = contracts::readMember(value, key::expires_at, at, contracts::readInt64);
        const RecordPath userPath = at.member(kUser);
        const JsonView user = contracts::required(value, kUser, at);
        contracts::requireObject(user, userPath);
        s.userId = contracts::readMember(user, key::id, userPath, contracts::readUuid);
        if (auto email = contracts::stringMember(user, key::email)) s.email = std::string(*email);
        return s;
    });
}

}  // namespace

Json Session::toJson() const {
    return JsonObjectBuilder()
        .set(key::access_token, accessToken)
        .set(key::refresh_token, refreshToken)
        .set(key::expires_at, Json(expiresAt))
        .set(kUser, JsonObjectBuilder()
                        .set(key::id, userId)
                        .set(key::email, email ? Json::string(*email) : Json())
                        .build())
        .build();
}

std::optional<Session> Session::fromJson(JsonView value) {
    auto read = readSession(value);
    if (auto* session = std::get_if<Session>(&read)) return std::move(*session);
    return std::nullopt;
}

AuthSession::AuthSession(BackendConfig config, std::shared_ptr<SecretStore> secrets,
                         base::WallClock wall)
    : secrets_(std::move(secrets)),
      wall_(std::move(wall)),
      current_(std::make_shared<std::optional<Session>>()),
      listeners_(lcAuth) {
    // The client may outlive this object (the sync transport holds it): it shares the session
    // cell, not the object.
    client_ = std::make_shared<BackendClient>(std::move(config),
                                              [current = current_]() -> std::optional<std::string> {
                                                  if (!*current) return std::nullopt;
                                                  return (*current)->accessToken;
                                              });
}

AuthSession::~AuthSession() = default;

QCoro::Task<std::optional<Session>> AuthSession::getSession() {
    if (const auto running = renewals_.inFlight()) {
        co_await *running;  // what the renewal under way stores is the session to read
    }
    // The store is read once; afterwards every change goes through here and the copy in memory
    // is the session (a keychain read per command would cost a round trip each).
    if (!loaded_) {
        const auto stored = co_await secrets_->read(QString::fromLatin1(kStorageKey));
        if (stored) {
            if (const auto parsed = contracts::tryParseJson(*stored)) {
                *current_ = Session::fromJson(*parsed);
            }
        }
        loaded_ = true;
    }
    const std::optional<Session> session = *current_;
    if (!session) co_return std::nullopt;
    if (session->expiresAt - wall_() / 1000 > calls::kSessionRenewMarginS) co_return session;

    switch (co_await renew(*session)) {
        case Renewal::renewed:
            co_return std::optional(*current_);  // a copy: QCoro moves what it returns
        case Renewal::unanswered:
            co_return session;  // offline: the stored session serves until the backend answers
        case Renewal::refused:
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> AuthSession::refreshSession() {
    const auto session = co_await getSession();
    if (!session) co_return std::string("no session");
    switch (co_await renew(*session)) {
        case Renewal::renewed:
            co_return std::nullopt;
        case Renewal::unanswered:
            co_return std::string("no answer from the backend");
        case Renewal::refused:
            co_return std::string("the backend ended the session");
    }
    co_return std::nullopt;
}

QCoro::Task<AuthSession::Renewal> AuthSession::renew(Session session) {
    // Named, not converted inside the co_await: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<Renewal>()> start = [this, session = std::move(session)] {
        return renewNow(session);
    };
    co_return co_await renewals_.run(std::move(start));
}

QCoro::Task<AuthSession::Renewal> AuthSession::renewNow(Session session) {
    const HttpAnswer answer = co_await client_->call(
        "POST",
        QString(calls::latin1(calls::kAuthTokenPath)) + u'?' +
            calls::latin1(calls::kGrantTypeParam) + u'=' + calls::latin1(calls::kGrantRefreshToken),
        JsonObjectBuilder().set(key::refresh_token, session.refreshToken).build(), std::nullopt);
    // Only a refusal of the token ends the session; a failure of the backend's own, or an
    // answer it cannot have meant, is no verdict on it.
    if (answer.status >= 400 && answer.status < 500) {
        co_await forget();
        announce(AuthEvent::signed_out);
        co_return Renewal::refused;
    }
    const std::optional<Json> body = answer.ok() ? answer.json() : std::nullopt;
    std::optional<Session> renewed = body ? Session::fromJson(*body) : std::nullopt;
    if (!renewed) co_return Renewal::unanswered;
    if (!renewed->email) renewed->email = session.email;
    co_await keep(std::move(*renewed));
    co_return Renewal::renewed;
}

QCoro::Task<std::optional<std::string>> AuthSession::setSession(std::string accessToken,
                                                                std::string refreshToken) {
    if (accessToken.empty()) co_return std::string("no access token");
    const HttpAnswer answer = co_await client_->call("GET", calls::latin1(calls::kAuthUserPath),
                                                     std::nullopt, accessToken);
    if (answer.status == 0) co_return std::string("no answer from the backend");
    const std::optional<Json> user = answer.ok() ? answer.json() : std::nullopt;
    if (!user) co_return std::string("the backend refused the session");
    const auto userId = contracts::stringMember(*user, key::id);
    if (!userId || !contracts::isUuid(*userId)) co_return std::string("unusable user answer");
    Session session;
    session.expiresAt = claimedExpiry(accessToken);
    session.accessToken = std::move(accessToken);
    session.refreshToken = std::move(refreshToken);
    session.userId = std::string(*userId);
    if (auto email = contracts::stringMember(*user, key::email)) {
        session.email = std::string(*email);
    }
    co_await keep(std::move(session));
    announce(AuthEvent::signed_in);
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> AuthSession::signOut(SignOutScope scope) {
    const auto session = co_await getSession();
    std::optional<std::string> failure;
    if (session) {
        auto logout = [&](std::string_view scopeName) {
            return client_->call("POST",
                                 QString(calls::latin1(calls::kAuthLogoutPath)) + u'?' +
                                     calls::latin1(calls::kLogoutScopeParam) + u'=' +
                                     calls::latin1(scopeName),
                                 std::nullopt, session->accessToken);
        };
        const HttpAnswer global = co_await logout(
            scope == SignOutScope::global ? calls::kLogoutScopeGlobal : calls::kLogoutScopeLocal);
        if (!global.ok()) {
            failure = global.status == 0
                          ? "no answer from the backend"
                          : "sign-out refused (" + std::to_string(global.status) + ")";
            if (scope == SignOutScope::global) co_await logout(calls::kLogoutScopeLocal);
        }
    }
    co_await forget();
    announce(AuthEvent::signed_out);
    co_return failure;
}

std::function<void()> AuthSession::onAuthStateChange(std::function<void(AuthEvent)> listener) {
    return listeners_.add(std::move(listener));
}

// Kept and forgotten apart: one coroutine taking an optional, called with a Session or nullopt,
// would convert its argument inside the co_await, which GCC 12 destroys twice.
QCoro::Task<> AuthSession::keep(Session session) {
    *current_ = session;
    if (!co_await secrets_->write(QString::fromLatin1(kStorageKey),
                                  contracts::toJsonText(session.toJson()))) {
        qCWarning(lcAuth) << "the session could not be kept in the secret store";
    }
}

QCoro::Task<> AuthSession::forget() {
    current_->reset();
    if (!co_await secrets_->remove(QString::fromLatin1(kStorageKey))) {
        qCWarning(lcAuth) << "the stored session could not be removed";
    }
}

void AuthSession::announce(AuthEvent event) {
    listeners_.notify(event);
}

}  // namespace orvanta::backend
