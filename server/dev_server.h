#pragma once

// The development backend's HTTP front: the auth API, the remote procedures, the device-link
// function, the web pages and, when enabled, fault injection for client tests.

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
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
    // Threads that do the database work, each over a connection of its own; SQLite takes one
    // writer at a time and always has one. 0: as many as the machine has cores (at least two,
    // so one slow request never holds up all).
    int workers = 0;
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
    // One worker thread's way to the store: its own connection and what reads and writes
    // through it.
    struct Worker {
        Worker(const ServerOptions& options, bool schemaReady);
        std::unique_ptr<ServerDatabase> db;
        Auth auth;
        SyncService sync;
        ServerWriter writer;
    };
    using Handler = std::function<Reply(Worker&, const Request&)>;

    void routes();
    // `tooLarge` answers a body over `maxBodyBytes`, refused before it is read.
    void serve(QByteArray method, QByteArray path, qsizetype maxBodyBytes, const Reply& tooLarge,
               Handler handler);
    // Takes the request's fault, if one was injected, on the HTTP thread; runs the handler on a
    // free worker, and sends its answer from the HTTP thread again.
    void respond(const Request& request, http::Responder responder, const Handler& handler);
    Worker& takeWorker();
    void giveBack(Worker& worker);

    // Checks the publishable key; nothing when the call may go on.
    std::optional<Reply> refuseApiCall(const Request& request) const;
    std::optional<Caller> callerOf(Worker& w, const Request& request);
    // Whether `key` had `limit` calls within the last minute. The counts are this process's:
    // several processes behind one address each count their own.
    bool limitReached(const std::string& key, int limit);
    void noteCall(const std::string& key);
    // Notes a call unless the limit was reached; true when it was.
    bool throttled(const std::string& key, int limit);
    // The same, with `stateMutex_` held.
    bool reachedHolding(const std::string& key, int limit);
    void noteHolding(const std::string& key);

    enum class SignInRefusal { wrongPassword, tooManyFailures };
    // The account when the password is its own (its hash brought up to the current cost);
    // failures count against the account and the caller's address.
    std::variant<Account, SignInRefusal> signIn(Worker& w, const Request& request,
                                                const std::string& email,
                                                const std::string& password);

    Reply token(Worker& w, const Request& request);
    Reply user(Worker& w, const Request& request);
    Reply logout(Worker& w, const Request& request);
    Reply rpc(Worker& w, const Request& request,
              RpcResult (SyncService::*call)(const Caller&, JsonView));
    Reply deviceLink(Worker& w, const Request& request);
    Reply confirmLink(Worker& w, const Request& request);
    Reply signup(Worker& w, const Request& request);
    Reply addFault(const Request& request);

    ServerOptions options_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::mutex freeMutex_;
    std::vector<Worker*> free_;  // the workers no request holds
    http::Server http_;
    std::mutex stateMutex_;  // the faults and the call counts, which every worker reads
    std::deque<Fault> faults_;
    std::map<std::string, std::deque<int64_t>> recentCalls_;
    QObject httpThread_;  // where answers are sent from
    // Destroyed first: waits for the requests in its threads.
    std::unique_ptr<QThreadPool> pool_;
};

}  // namespace orvanta::devserver
