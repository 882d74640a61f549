#pragma once

// The development backend's HTTP front: the auth API, the remote procedures, the device-link
// function, the web pages and, when enabled, fault injection for client tests.

#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <variant>

#include "accounts.h"
#include "auth.h"
#include "http_server.h"
#include "server_db.h"
#include "sync_service.h"

namespace orvanta::devserver {

struct ServerOptions {
    QString dataDir;
    std::string postgres;  // a libpq connection string: the rows in PostgreSQL, not in dataDir
    // Where it listens (loopback unless told otherwise), and the names it answers to beyond
    // that address's own.
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    std::vector<QByteArray> publicHosts;
    QString publishableKey = QStringLiteral("orvanta-dev-publishable-key");
    AuthPolicy auth;
    bool faultInjection = false;
    QString fontsDir;  // the pages' fonts, served under /fonts/; none when empty
    WallClock wall;    // default: the system clock
    http::Limits limits;
    std::shared_ptr<base::TimerFacility> timers;  // for connection timeouts; default: Qt's
};

// One answer, before it is written.
struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QByteArray location = {};  // for redirects
};

class DevServer {
public:
    explicit DevServer(ServerOptions options);
    ~DevServer();

    // Binds the listen address (127.0.0.1 by default); port 0 picks a free port. Answers the
    // port, or 0 on failure.
    quint16 listen(quint16 port);
    int connectionCount() const { return http_.connectionCount(); }

private:
    struct Fault {
        QString path;
        int status = 0;
        int count = 1;
        int delayMs = 0;
        bool afterCommit = false;
    };
    using Request = http::Request;
    using Handler = std::function<Reply(const Request&)>;

    void routes();
    // `tooLarge` answers a body over `maxBodyBytes`, refused before it is read.
    void serve(QByteArray method, QByteArray path, qsizetype maxBodyBytes, const Reply& tooLarge,
               Handler handler);
    void respond(const Request& request, http::Responder responder, const Handler& handler);

    // Checks the publishable key; nothing when the call may go on.
    std::optional<Reply> refuseApiCall(const Request& request) const;
    std::optional<Caller> callerOf(const Request& request);
    // Whether `key` had `limit` calls within the last minute.
    bool limitReached(const std::string& key, int limit);
    void noteCall(const std::string& key);
    // Notes a call unless the limit was reached; true when it was.
    bool throttled(const std::string& key, int limit);

    enum class SignInRefusal { wrongPassword, tooManyFailures };
    // The account when the password is its own (its hash brought up to the current cost);
    // failures count against the account and the caller's address.
    std::variant<Account, SignInRefusal> signIn(const Request& request, const std::string& email,
                                                const std::string& password);

    Reply token(const Request& request);
    Reply user(const Request& request);
    Reply logout(const Request& request);
    Reply rpc(const Request& request, RpcResult (SyncService::*call)(const Caller&, JsonView));
    Reply deviceLink(const Request& request);
    Reply confirmLink(const Request& request);
    Reply signup(const Request& request);
    Reply addFault(const Request& request);

    ServerOptions options_;
    std::unique_ptr<ServerDatabase> db_;
    Auth auth_;
    SyncService sync_;
    ServerWriter writer_;
    http::Server http_;
    std::deque<Fault> faults_;
    std::map<std::string, std::deque<int64_t>> recentCalls_;
};

}  // namespace orvanta::devserver
