#pragma once

// The development backend's HTTP front: the auth API, the remote procedures, the device-link
// function, the web pages and, when enabled, fault injection for client tests.

#include <QHttpServer>
#include <QString>

#include <deque>
#include <map>
#include <memory>

#include "accounts.h"
#include "auth.h"
#include "server_db.h"
#include "sync_service.h"

namespace orvanta::devserver {

struct ServerOptions {
    QString dataDir;
    QString publishableKey = QStringLiteral("orvanta-dev-publishable-key");
    int64_t accessTtlSeconds = 3600;
    bool faultInjection = false;
    WallClock wall;  // default: the system clock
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

    // Binds 127.0.0.1 only; port 0 picks a free port. Answers the port, or 0 on failure.
    quint16 listen(quint16 port);

private:
    struct Fault {
        QString path;
        int status = 0;
        int count = 1;
        int delayMs = 0;
        bool afterCommit = false;
    };
    using Handler = std::function<Reply(const QHttpServerRequest&)>;

    void routes();
    void serve(const QString& path, QHttpServerRequest::Method method, Handler handler);
    void respond(const QHttpServerRequest& request, QHttpServerResponder&& responder,
                 const Handler& handler);

    // Checks the publishable key, the body size and the caller's token; nothing when the call
    // may go on.
    std::optional<Reply> refuseApiCall(const QHttpServerRequest& request) const;
    std::optional<Caller> callerOf(const QHttpServerRequest& request);
    bool throttled(const std::string& key, int limit, int64_t windowMs);

    Reply token(const QHttpServerRequest& request);
    Reply user(const QHttpServerRequest& request);
    Reply logout(const QHttpServerRequest& request);
    Reply rpc(const QHttpServerRequest& request,
              RpcResult (SyncService::*call)(const Caller&, JsonView));
    Reply deviceLink(const QHttpServerRequest& request);
    Reply confirmLink(const QHttpServerRequest& request);
    Reply signup(const QHttpServerRequest& request);
    Reply addFault(const QHttpServerRequest& request);

    ServerOptions options_;
    ServerDatabase db_;
    Auth auth_;
    SyncService sync_;
    ServerWriter writer_;
    QHttpServer http_;
    std::deque<Fault> faults_;
    std::map<std::string, std::deque<int64_t>> recentCalls_;
};

}  // namespace orvanta::devserver
