#pragma once

// The signed-in session with the backend: kept in the secret store under "ov.auth", renewed
// with the refresh-token grant when its access token is about to expire, installed from the
// tokens a device link hands over, ended by signing out. Its access token is what the backend
// client sends with every RPC, so the sync transport always speaks as this session's user.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/backend_client.h"
#include "base/listeners.h"
#include "base/single_flight.h"
#include "base/wall_clock.h"

namespace orvanta::backend {

class SecretStore;

struct Session {
    std::string accessToken;
    std::string refreshToken;
    int64_t expiresAt = 0;  // seconds since 1970
    std::string userId;
    std::optional<std::string> email;

    contracts::Json toJson() const;
    // Nothing for a record that is not a whole session.
    static std::optional<Session> fromJson(contracts::JsonView value);
};

enum class AuthEvent { signed_in, signed_out };

enum class SignOutScope { global, local };

class AuthSession {
public:
    // The key of the persisted session in the secret store.
    static constexpr char kStorageKey[] = "ov.auth";

    AuthSession(BackendConfig config, std::shared_ptr<SecretStore> secrets, base::WallClock wall);
    ~AuthSession();
    AuthSession(const AuthSession&) = delete;
    AuthSession& operator=(const AuthSession&) = delete;

    // The client of the backend's API, speaking as this session's user.
    const std::shared_ptr<BackendClient>& client() const { return client_; }

    // The session (read from the store the first time), renewed first when its access token
    // expires within 90 s. A renewal that gets no answer keeps the session (offline work goes
    // on); one the backend refuses ends it ("SIGNED_OUT").
    QCoro::Task<std::optional<Session>> getSession();
    // Renews the session now; answers the failure, if any.
    QCoro::Task<std::optional<std::string>> refreshSession();
    // Installs a session from its tokens once the backend confirms whose they are
    // ("SIGNED_IN"); answers the failure, if any.
    QCoro::Task<std::optional<std::string>> setSession(std::string accessToken,
                                                       std::string refreshToken);
    // Signs out at the backend; a refused global sign-out is followed by a local one. The
    // stored session is gone either way ("SIGNED_OUT"). Answers the failure, if any.
    QCoro::Task<std::optional<std::string>> signOut(SignOutScope scope = SignOutScope::global);

    // Calls `listener` on each sign-in and sign-out; answers the function that removes it.
    std::function<void()> onAuthStateChange(std::function<void(AuthEvent)> listener);

private:
    // Unanswered covers every outcome that says nothing against the session.
    enum class Renewal { renewed, unanswered, refused };

    // One renewal at a time: a refresh token works once, and a second use would end the
    // session for every holder.
    QCoro::Task<Renewal> renew(Session session);
    QCoro::Task<Renewal> renewNow(Session session);
    QCoro::Task<> keep(Session session);
    QCoro::Task<> forget();
    void announce(AuthEvent event);

    std::shared_ptr<SecretStore> secrets_;
    base::WallClock wall_;
    std::shared_ptr<BackendClient> client_;
    // The session as last read or written: the backend client's token comes from here.
    std::shared_ptr<std::optional<Session>> current_;
    bool loaded_ = false;  // whether current_ holds what the store holds
    base::SingleFlight<Renewal> renewals_;
    base::Listeners<AuthEvent> listeners_;
};

}  // namespace orvanta::backend
