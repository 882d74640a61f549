/*
 * Serves the development backend over HTTP: an auth API, remote procedures, device linking, a few
 * web pages and optional fault injection. The constructor opens the workers and registers the
 * routes, and listen() then binds the port. A request reaches respond() on the HTTP thread, which
 * consumes a matching fault, runs the route's handler on a pool thread holding one worker, and
 * queues the reply back to the HTTP thread for sending. Workers do not share a connection, so what
 * handlers share is the list of free workers, the faults and the call counts, each reached under a
 * mutex.
 */
#include "dev_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include "admin.h"
#include "base/owner_only.h"
#include "contracts/backend_calls.h"
#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "contracts/sync_limits.h"
#include "contracts/sync_protocol.h"
#include "server_log.h"
#include "web_pages.h"

Q_LOGGING_CATEGORY(lcDevServer, "orvanta.devserver", QtInfoMsg)

namespace orvanta::devserver {

namespace key = contracts::key;
namespace calls = contracts::backend;
using contracts::JsonObjectBuilder;
using contracts::Key;
using http::Request;

namespace {

// A link code expires 5 * 60 * 1000 = 300000 ms after confirmLink() stores it.
constexpr int64_t kLinkCodeLifetimeMs = 5 * 60 * 1000;
// Limits on calls within a minute.
constexpr int64_t kThrottleWindowMs = 60 * 1000;
// Link tries, sign-ups and procedure calls are counted whether they succeed or not: with a limit
// of 10, ten tries within the window pass and the eleventh is refused.
constexpr int kLinkTriesPerMinute = 10;
// Sign-ins and refreshes count only when they fail, so signIn() and token() check the limit first
// and note the call later, instead of using throttled().
constexpr int kFailedSignInsPerAccount = 10;
// One failed sign-in is noted under both its account and its address. Ten failures against each of
// two accounts from one address therefore reach this limit of 20, though each account has only
// reached its own limit of 10.
constexpr int kFailedSignInsPerAddress = 20;
constexpr int kFailedRefreshesPerAddress = 20;
constexpr int kSignUpsPerAddress = 20;
// Counted per user id, so all of a user's devices and sessions draw on the same 600.
constexpr int kRpcCallsPerMinute = 600;
// Past this many throttled keys, those with no call within the window are forgotten.
constexpr size_t kMaxThrottleKeys = 4096;
// Bodies the routes take: an e-mail and password, a refresh token or a link code; a form of the
// pages; a remote procedure's arguments.
constexpr qsizetype kAuthBodyBytes = 8 * 1024;
constexpr qsizetype kFormBodyBytes = 4 * 1024;
// Tied to the sync protocol's payload limit, so raising that limit raises what these routes accept
// as well.
constexpr qsizetype kRpcBodyBytes = contracts::kMaxPayloadBytes;

// Where a call of the API is served: its path, or the procedures' prefix and a procedure's
// name, under the root.
QString route(std::string_view path, std::string_view procedure = {}) {
    return QStringLiteral("/") + calls::latin1(path) + calls::latin1(procedure);
}

// Header names are looked up in lower case, as the literal lookups of "origin" and
// "sec-fetch-site" also do, so a constant with capitals must be lowered first.
QByteArray header(const Request& request, std::string_view name) {
    return request.header(QByteArrayView(name).toByteArray().toLower());
}

std::string addressOf(const Request& request) {
    return request.remoteAddress.toString().toStdString();
}

QByteArray text(const Json& value) {
    return QByteArray::fromStdString(contracts::toJsonText(value));
}

Reply json(int status, const Json& body) {
    return Reply{status, text(body), "application/json"};
}

// The {code, message} body of a failed remote procedure or auth call.
Reply failure(int status, std::string_view code, std::string_view message) {
    return json(status,
                JsonObjectBuilder().set(key::code, code).set(key::message, message).build());
}

// The error body of the backend's functions.
Reply functionError(int status, contracts::ErrorCode code, std::string_view detail) {
    return json(status, JsonObjectBuilder()
                            .set(key::type, "about:blank")
                            .set(key::title, contracts::errorCodeText(code))
                            .set(key::status, Json(status))
                            .set(key::detail, detail)
                            .set(key::code, contracts::errorCodeName(code))
                            .set(key::request_id, contracts::newUuidV7(base::systemWallMs()))
                            .build());
}

Reply html(int status, QByteArray body) {
    return Reply{status, std::move(body), "text/html; charset=utf-8"};
}

// Bodies of calls anyone with the public key can make are read with Qt's parser: ours interns
// object keys for the life of the process, which outside input must not be able to grow.
QJsonObject publicBody(const Request& request) {
    // Text that is not valid JSON, or whose top level is not an object, gives an empty object. The
    // routes then see missing fields rather than a parse error.
    return QJsonDocument::fromJson(request.body).object();
}

// A missing field and one that is not a string both give an empty string. Callers that must tell
// these apart check isString() themselves, as deviceLink() does.
std::string field(const QJsonObject& body, const char* name) {
    return body.value(QLatin1String(name)).toString().toStdString();
}

// Interning is fine for these keys because they are two fixed literals, so repeated errors add
// nothing to the table.
Reply authError(int status, std::string_view error, std::string_view description) {
    return json(status, JsonObjectBuilder()
                            .set(Key::intern("error"), error)
                            .set(Key::intern("error_description"), description)
                            .build());
}

// This parser interns object keys, so use it only once the caller is known: rpc() calls it after
// the token check and the throttle. Gives nothing when the text does not parse.
std::optional<Json> jsonBody(const Request& request) {
    const QByteArray body = request.body;
    return contracts::tryParseJson(
        std::string_view(body.constData(), static_cast<size_t>(body.size())));
}

// Fields of an HTML form post ("+" stands for a space there).
QUrlQuery formBody(const Request& request) {
    QByteArray body = request.body;
    // This must happen before any percent-decoding, so that a typed plus sign, which arrives as
    // %2B, survives: "a+b%2Bc" becomes "a%20b%2Bc" and decodes to "a b+c".
    body.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(body));
}

// A field the form lacks reads as an empty string, the same as one left blank.
std::string formField(const QUrlQuery& form, const char* name) {
    return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toStdString();
}

ServerOptions withDefaults(ServerOptions options) {
    options.wall = base::wallOrSystem(std::move(options.wall));
    // Zero or a negative count means one worker per core but at least two: a machine with 1 core
    // gets 2, one with 8 gets 8. The constructor still reduces this to one when there is no
    // PostgreSQL.
    if (options.workers < 1) options.workers = std::max(2, QThread::idealThreadCount());
    return options;
}

http::Response response(const Reply& reply) {
    http::Response out{reply.status, reply.body, {{"Content-Type", reply.contentType}}};
    if (!reply.location.isEmpty()) out.headers.push_back({"Location", reply.location});
    // Compared by prefix because html() appends a charset to the type. JSON and font replies get
    // no policy.
    if (reply.contentType.startsWith("text/html")) {
        out.headers.push_back({"Content-Security-Policy", pages::contentSecurityPolicy()});
    }
    return out;
}

// Sent with every answer: nothing is cached, framed, sniffed or told where it came from.
std::vector<http::Header> commonHeaders() {
    return {{"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"}};
}

// Whether a form was posted from one of this server's own pages. Browsers name the page's
// origin on every post; a client without an origin is no browser a page could have driven.
// Under the pages' "no-referrer" policy browsers name it "null", and then only their
// Sec-Fetch-Site says the post came from this origin.
bool postedFromOwnPage(const Request& request) {
    const QByteArray origin = request.header("origin");
    const QByteArray site = request.header("sec-fetch-site");
    // An absent Sec-Fetch-Site passes on to the origin checks. "same-origin" and "none" pass too,
    // while values such as "cross-site" or "same-site" are refused whatever the origin says.
    if (!site.isEmpty() && site != "same-origin" && site != "none") return false;
    // "null" alone proves nothing, since sandboxed frames and other opaque origins send it too.
    // With Sec-Fetch-Site "same-origin" the post is accepted; with that header absent or "none" it
    // is refused.
    if (origin == "null") return site == "same-origin";
    return origin.isEmpty() || origin.toLower() == "http://" + request.host;
}

Reply foreignPost(const QString& page) {
    return html(403,
                pages::problem(QStringLiteral("This form only works from its own page."), page));
}

}  // namespace

// The auth, sync and writer members are built on *db, so db has to stay declared before them in
// the struct: members are initialised in declaration order and destroyed in reverse.
DevServer::Worker::Worker(const ServerOptions& options, bool schemaReady)
    : db(openServerDatabase({options.dataDir, options.postgres, schemaReady})),
      auth(*db, options.dataDir, options.auth, options.wall),
      sync(*db, options.wall),
      writer(*db, options.wall) {}

DevServer::DevServer(ServerOptions options)
    : options_(withDefaults(std::move(options))),
      http_(options_.limits, options_.timers, commonHeaders()),
      pool_(std::make_unique<QThreadPool>()) {
    // An empty connection string means SQLite, which gets a single worker whatever the options ask
    // for. Requests then run one after another.
    const int workers = options_.postgres.empty() ? 1 : options_.workers;
    for (int i = 0; i < workers; ++i) {
        // The first worker's connection makes the schema; the others find it made.
        workers_.push_back(std::make_unique<Worker>(options_, i > 0));
        // The free list holds plain pointers into workers_. They stay valid as that vector grows
        // because each Worker is allocated on its own and only its owning pointer moves.
        free_.push_back(workers_.back().get());
    }
    // Must equal the number of workers: takeWorker() does not wait, so one thread more could find
    // the free list empty.
    pool_->setMaxThreadCount(workers);
    // A negative timeout keeps idle pool threads from expiring.
    pool_->setExpiryTimeout(-1);
    const QString demoPassword = demoPasswordFile(options_.dataDir);
    // exists() follows symbolic links and is false for a dangling one, so links are tested for
    // separately. With no file and no link there is nothing to check; otherwise anything but an
    // owner-only file stops the server from being constructed.
    if ((QFileInfo::exists(demoPassword) || QFileInfo(demoPassword).isSymLink()) &&
        !base::isOwnerOnlyFile(demoPassword)) {
        throw std::runtime_error(demoPassword.toStdString() +
                                 " is not a plain file for its owner alone (mode 0600)");
    }
    routes();
}

DevServer::~DevServer() {
    // The pool's destructor waits for running tasks, which still use workers_, free_ and
    // httpThread_, so it has to finish before those go. Answers that the tasks queue meanwhile are
    // dropped when httpThread_ is destroyed.
    pool_.reset();
}

quint16 DevServer::listen(quint16 port) {
    return http_.listen(options_.listenAddress, port, options_.publicHosts);
}

// Registers the whole URL space, once, from the constructor. The helper lambdas capture locals by
// reference, which works because they are called only during this method; the handlers they pass
// on are kept and capture by value.
void DevServer::routes() {
    const Reply apiTooLarge = failure(413, calls::kCodePayloadTooLarge, "request body too large");
    auto api = [&](QByteArray method, QString path, qsizetype maxBody, Handler handler) {
        serve(std::move(method), path.toUtf8(), maxBody, apiTooLarge, std::move(handler));
    };
    auto page = [&](QByteArray method, QByteArray path, qsizetype maxBody, Handler handler) {
        // Built here because the error page links back to the path, which is moved away on the
        // next statement.
        const Reply tooLarge =
            html(413, pages::problem(QStringLiteral("That was more than this page takes."), path));
        serve(std::move(method), std::move(path), maxBody, tooLarge, std::move(handler));
    };
    // The pointer to the SyncService method is captured by value, and rpc() applies it to the sync
    // object of whichever worker runs the request. A new procedure therefore needs one more line
    // below and no handler of its own.
    auto procedure = [&](std::string_view name,
                         RpcResult (SyncService::*call)(const Caller&, JsonView)) {
        api("POST", route(calls::kRpcPathPrefix, name), kRpcBodyBytes,
            [this, call](Worker& w, const Request& r) { return rpc(w, r, call); });
    };
    api("POST", route(calls::kAuthTokenPath), kAuthBodyBytes,
        [this](Worker& w, const auto& r) { return token(w, r); });
    api("GET", route(calls::kAuthUserPath), 0,
        [this](Worker& w, const auto& r) { return user(w, r); });
    api("POST", route(calls::kAuthLogoutPath), kAuthBodyBytes,
        [this](Worker& w, const auto& r) { return logout(w, r); });
    procedure(calls::kSyncPush, &SyncService::push);
    procedure(calls::kSyncPull, &SyncService::pull);
    procedure(calls::kRegisterDevice, &SyncService::registerDevice);
    api("POST", route(calls::kDeviceLinkPath), kAuthBodyBytes,
        [this](Worker& w, const auto& r) { return deviceLink(w, r); });
    page("GET", "/", 0, [](Worker&, const auto&) { return html(200, pages::home()); });
    page("GET", "/link", 0, [](Worker&, const auto&) { return html(200, pages::link()); });
    page("POST", "/link", kFormBodyBytes,
         [this](Worker& w, const auto& r) { return confirmLink(w, r); });
    page("GET", "/signup", 0, [](Worker&, const auto&) { return html(200, pages::signup()); });
    page("POST", "/signup", kFormBodyBytes,
         [this](Worker& w, const auto& r) { return signup(w, r); });
    // The pages' fonts: each file the folder holds at start, read when asked for.
    if (!options_.fontsDir.isEmpty()) {
        // The folder is listed once, so a font added later has no route until restart. Because
        // each route is bound to a listed file, no part of a request's path is used to build a
        // file name. A file removed since then answers 404.
        for (const QString& name : QDir(options_.fontsDir).entryList({"*.ttf"}, QDir::Files)) {
            page("GET", "/fonts/" + name.toUtf8(), 0,
                 [path = QDir(options_.fontsDir).filePath(name)](Worker&, const auto&) {
                     QFile file(path);
                     if (!file.open(QIODevice::ReadOnly)) {
                         return html(404, pages::problem(QStringLiteral("No such font."),
                                                         QStringLiteral("/")));
                     }
                     return Reply{200, file.readAll(), "font/ttf"};
                 });
        }
    }
    // Without this option the route does not exist, so faults_ stays empty and respond() finds
    // nothing to inject.
    if (options_.faultInjection) {
        api("POST", QStringLiteral("/__dev/faults"), kAuthBodyBytes,
            [this](Worker&, const auto& r) { return addFault(r); });
    }
}

void DevServer::serve(QByteArray method, QByteArray path, qsizetype maxBodyBytes,
                      const Reply& tooLarge, Handler handler) {
    // The handler is stored inside the route, while the "too large" reply is turned into a
    // finished HTTP response now, so the same answer serves each oversized request to the route.
    http_.route(
        std::move(method), std::move(path), maxBodyBytes,
        [this, handler = std::move(handler)](const Request& request, http::Responder responder) {
            respond(request, std::move(responder), handler);
        },
        response(tooLarge));
}

void DevServer::respond(const Request& request, http::Responder responder, const Handler& handler) {
    std::optional<Fault> fault;
    const QString path = QString::fromUtf8(request.path);
    {
        const std::lock_guard lock(stateMutex_);
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            // The first entry with exactly this path wins, so several faults for one path are used
            // up in the order they were added. A fault with count 2 hits two requests: the first
            // leaves 1, the second reaches 0 and erases it.
            if (it->path != path) continue;
            fault = *it;
            if (--it->count <= 0) faults_.erase(it);
            break;
        }
    }
    // A fault with afterCommit lets the handler run and then cuts the connection. Its status is
    // not used, since the early return below is only for faults without afterCommit.
    const bool drop = fault && fault->afterCommit;
    const int delayMs = fault ? fault->delayMs : 0;
    // Ends the request either way, for real replies and injected ones. The responder and the built
    // answer are copied into the inner lambda because a delayed send runs after this call and its
    // reply argument are gone.
    auto finish = [responder = std::move(responder), drop, delayMs](const Reply& reply) mutable {
        auto send = [responder, answer = response(reply), drop]() mutable {
            if (drop) {
                responder.abort();  // the work is done, the answer is lost
            } else {
                responder.send(answer);
            }
        };
        if (delayMs > 0) {
            // The timer belongs to the thread that calls this and needs its event loop, which is
            // one reason the pool task hands its reply back instead of finishing here. The delay
            // occupies no worker.
            QTimer::singleShot(delayMs, send);
        } else {
            send();
        }
    };
    // A plain status fault answers without starting the handler, so the request has no effect on
    // the store. Its delay still applies.
    if (fault && fault->status > 0 && !fault->afterCommit) {
        const int status = fault->status;
        // The three statuses with a code of their own carry the same code a client would get from
        // the protocol; another status, such as 503, carries "fault".
        const std::string_view code = status == 426   ? calls::kCodeProtocolOutdated
                                      : status == 413 ? calls::kCodePayloadTooLarge
                                      : status == 429 ? calls::kCodeRateLimited
                                                      : "fault";
        finish(failure(status, code, "injected failure"));
        return;
    }
    // The request and handler are copied into the task, which can outlive the references this
    // method was given.
    pool_->start([this, request, handler, finish = std::move(finish), path]() mutable {
        Worker& worker = takeWorker();
        Reply reply;
        try {
            reply = handler(worker, request);
        } catch (const std::exception& e) {
            // The detail of the exception goes to the log only, and the client sees a fixed
            // message. Catching it here also lets the worker be returned below; a lost worker
            // would leave the free list short for a later task.
            qCWarning(lcDevServer) << path << "failed:" << e.what();
            reply = failure(500, "internal", "internal error");
        }
        // Returned before the answer is queued, so neither a slow send nor an injected delay holds
        // a database connection.
        giveBack(worker);
        // httpThread_ is a plain QObject that lives in the thread that constructed the server. A
        // queued call on it runs there from the event loop, which is where the responder must be
        // used.
        QMetaObject::invokeMethod(
            &httpThread_,
            [finish = std::move(finish), reply = std::move(reply)]() mutable { finish(reply); },
            Qt::QueuedConnection);
    });
}

// Call only from a pool task, and pair each call with giveBack(). The reference stays the caller's
// alone until then, which is why handlers can use the worker without a lock.
DevServer::Worker& DevServer::takeWorker() {
    // The pool runs no more tasks than there are workers: one is always free here.
    const std::lock_guard lock(freeMutex_);
    Worker* worker = free_.back();
    free_.pop_back();
    return *worker;
}

void DevServer::giveBack(Worker& worker) {
    const std::lock_guard lock(freeMutex_);
    free_.push_back(&worker);
}

std::optional<Reply> DevServer::refuseApiCall(const Request& request) const {
    if (header(request, calls::kApiKeyHeader) != options_.publishableKey.toUtf8()) {
        return failure(401, "invalid_api_key", "Invalid API key");
    }
    return std::nullopt;
}

// Gives nothing when the bearer prefix is missing, the token does not verify or its session has
// ended. Callers answer all of these with the same 401. The session is looked up on each call, so
// a sign-out takes effect before the token itself expires.
std::optional<Caller> DevServer::callerOf(Worker& w, const Request& request) {
    const QByteArray authorization = header(request, calls::kAuthorizationHeader);
    if (!authorization.startsWith(QByteArrayView(calls::kBearerPrefix))) return std::nullopt;
    auto caller = w.auth.verifyAccessToken(
        authorization.mid(static_cast<qsizetype>(calls::kBearerPrefix.size())).toStdString());
    // Signing out ends a session's access tokens too, not only its refresh tokens.
    if (caller && !w.db->sessionAlive(caller->userId, caller->sessionId)) return std::nullopt;
    return caller;
}

bool DevServer::limitReached(const std::string& key, int limit) {
    const std::lock_guard lock(stateMutex_);
    return reachedHolding(key, limit);
}

void DevServer::noteCall(const std::string& key) {
    const std::lock_guard lock(stateMutex_);
    noteHolding(key);
}

// Checks and notes under one lock, so two requests cannot both take the last place. A refused call
// is not noted, so retrying while blocked does not lengthen the wait.
bool DevServer::throttled(const std::string& key, int limit) {
    const std::lock_guard lock(stateMutex_);
    if (reachedHolding(key, limit)) return true;
    noteHolding(key);
    return false;
}

// A sliding window: times are appended in order, so the expired ones are at the front. At a clock
// of 100000 ms the cut-off is 40000: a call at 40000 is dropped and one at 40001 still counts.
bool DevServer::reachedHolding(const std::string& key, int limit) {
    const auto found = recentCalls_.find(key);
    if (found == recentCalls_.end()) return false;
    auto& calls = found->second;
    const int64_t since = options_.wall() - kThrottleWindowMs;
    while (!calls.empty() && calls.front() <= since) calls.pop_front();
    return static_cast<int>(calls.size()) >= limit;
}

void DevServer::noteHolding(const std::string& key) {
    // Keys come from outside (addresses, e-mail addresses): those with nothing recent go.
    if (recentCalls_.size() >= kMaxThrottleKeys) {
        const int64_t since = options_.wall() - kThrottleWindowMs;
        std::erase_if(recentCalls_,
                      [&](const auto& entry) { return entry.second.back() <= since; });
    }
    recentCalls_[key].push_back(options_.wall());
}

// An unknown e-mail and a wrong password give the same refusal, so the answer does not tell which
// accounts exist.
std::variant<Account, DevServer::SignInRefusal> DevServer::signIn(Worker& w, const Request& request,
                                                                  const std::string& email,
                                                                  const std::string& password) {
    // Only failures count: a person signing in on many devices, or many people behind one
    // address, are never held back for being right.
    const std::string accountKey =
        "failed-sign-in:" + QString::fromStdString(email).toLower().toStdString();
    const std::string addressKey = "failed-sign-in-from:" + addressOf(request);
    // Tested before the password check, so a caller over the limit costs no hashing and is refused
    // even with the right password until old failures leave the window.
    if (limitReached(accountKey, kFailedSignInsPerAccount) ||
        limitReached(addressKey, kFailedSignInsPerAddress)) {
        return SignInRefusal::tooManyFailures;
    }
    auto account = w.db->accountByEmail(email);
    const PasswordHasher& passwords = w.auth.passwords();
    // The account may be empty here, and check() has to return false in that case: the lines after
    // this block dereference it without another test.
    if (!passwords.check(account, password)) {
        noteCall(accountKey);
        noteCall(addressKey);
        return SignInRefusal::wrongPassword;
    }
    // Only possible now, while the plain password is at hand. The new hash is also put in the
    // returned copy, so it matches the stored row.
    if (passwords.needsRehash(account->passwordHash)) {
        account->passwordHash = passwords.hash(password);
        w.db->setPasswordHash(account->id, account->passwordHash);
    }
    return *account;
}

// The grant type comes from the query string and the credentials from the body. Both grants end in
// a session as JSON, and an unknown grant is refused without touching the store.
Reply DevServer::token(Worker& w, const Request& request) {
    if (auto refused = refuseApiCall(request)) return *refused;
    const QString grant =
        request.queryItems().queryItemValue(calls::latin1(calls::kGrantTypeParam));
    const QJsonObject body = publicBody(request);
    if (grant == calls::latin1(calls::kGrantPassword)) {
        const auto signedIn = signIn(w, request, field(body, "email"), field(body, "password"));
        if (auto* account = std::get_if<Account>(&signedIn)) {
            return json(200, w.auth.issueSession(*account));
        }
        if (std::get<SignInRefusal>(signedIn) == SignInRefusal::tooManyFailures) {
            return authError(429, "over_request_rate_limit", "Too many sign-in attempts");
        }
        return authError(400, "invalid_grant", "Invalid login credentials");
    }
    if (grant == calls::latin1(calls::kGrantRefreshToken)) {
        const std::string failures = "failed-refresh-from:" + addressOf(request);
        if (limitReached(failures, kFailedRefreshesPerAddress)) {
            return authError(429, "over_request_rate_limit", "Too many refresh attempts");
        }
        // Only a refresh that yields no session is noted, so clients that refresh properly do not
        // use up the allowance of an address they share.
        const auto session = w.auth.refresh(field(body, "refresh_token"));
        if (!session) {
            noteCall(failures);
            return authError(400, "invalid_grant", "Invalid Refresh Token");
        }
        return json(200, *session);
    }
    return authError(400, "unsupported_grant_type", "unsupported grant_type");
}

Reply DevServer::user(Worker& w, const Request& request) {
    if (auto refused = refuseApiCall(request)) return *refused;
    const auto caller = callerOf(w, request);
    // A valid token whose account no longer exists is answered like a bad token.
    const auto account = caller ? w.db->accountById(caller->userId) : std::nullopt;
    if (!account) return authError(401, "bad_jwt", "invalid JWT");
    return json(200, Auth::userJson(*account));
}

Reply DevServer::logout(Worker& w, const Request& request) {
    if (auto refused = refuseApiCall(request)) return *refused;
    const auto caller = callerOf(w, request);
    if (!caller) return authError(401, "bad_jwt", "invalid JWT");
    const QString scope =
        request.queryItems().queryItemValue(calls::latin1(calls::kLogoutScopeParam));
    // Without a scope parameter the global scope applies. A given scope is passed on as it stands.
    w.auth.logout(*caller,
                  scope.isEmpty() ? std::string(calls::kLogoutScopeGlobal) : scope.toStdString());
    return Reply{204, {}, "application/json"};
}

Reply DevServer::rpc(Worker& w, const Request& request,
                     RpcResult (SyncService::*call)(const Caller&, JsonView)) {
    if (auto refused = refuseApiCall(request)) return *refused;
    const auto caller = callerOf(w, request);
    if (!caller) return failure(401, "PGRST301", "unauthenticated");
    // Comes after the token check because the key needs the user id, and before parsing so that a
    // refused call does not cost reading a large body.
    if (throttled("rpc:" + caller->userId, kRpcCallsPerMinute)) {
        return failure(429, calls::kCodeRateLimited, "too many requests");
    }
    const auto body = jsonBody(request);
    if (!body || !body->isObject())
        return failure(400, "bad_json", "the body must be a JSON object");
    RpcResult result = (w.sync.*call)(*caller, *body);
    if (auto* error = std::get_if<RpcError>(&result))
        return failure(error->status, error->code, error->message);
    // Some procedures return JSON that is already text. It is moved into the reply as it is, which
    // saves parsing and writing it again.
    if (auto* written = std::get_if<JsonText>(&result))
        return Reply{200, std::move(written->text), "application/json"};
    return json(200, std::get<Json>(result));
}

Reply DevServer::deviceLink(Worker& w, const Request& request) {
    if (auto refused = refuseApiCall(request)) return *refused;
    using contracts::ErrorCode;
    // Runs before the fields are checked, so malformed tries count as well. Ten tries a minute
    // from an address leaves little room for guessing codes.
    if (throttled("link:" + addressOf(request), kLinkTriesPerMinute)) {
        return functionError(429, ErrorCode::rate_limited, "too many tries, wait a minute");
    }
    const QJsonObject body = publicBody(request);
    if (!body.value(QLatin1String("code")).isString() ||
        !body.value(QLatin1String("nonce")).isString()) {
        return functionError(400, ErrorCode::validation_failed, "code and nonce are required");
    }
    // Using the code and opening the session are one step: a failure leaves the code usable.
    std::optional<Json> session;
    w.db->write([&](int64_t) {
        // The code is looked up by its hash, since confirmLink() stores only that, and together
        // with the nonce, so a code is of no use without the nonce of the sign-in it was made for.
        const auto userId = w.db->useLinkCode(tokenHash(field(body, "code")), field(body, "nonce"),
                                              options_.wall());
        const auto account = userId ? w.db->accountById(*userId) : std::nullopt;
        if (account) session = w.auth.issueSession(*account);
        // Reports whether a session was made. A code that matched but whose account is gone gives
        // false, and so counts as a failure too.
        return session.has_value();
    });
    if (!session) return functionError(404, ErrorCode::not_found, "unknown, used or expired code");
    return json(200, *session);
}

// The browser half of linking: it signs the person in, stores a short-lived code bound to the
// app's nonce and redirects to the app with it. The app then trades code and nonce for a session
// through deviceLink().
Reply DevServer::confirmLink(Worker& w, const Request& request) {
    if (!postedFromOwnPage(request)) return foreignPost(QStringLiteral("/link"));
    const QUrlQuery form = formBody(request);
    const std::string nonce = formField(form, "nonce");
    const std::string client = formField(form, "client");
    QUrlQuery back;
    back.addQueryItem(QStringLiteral("nonce"), QString::fromStdString(nonce));
    back.addQueryItem(QStringLiteral("client"), QString::fromStdString(client));
    // The nonce and client go back in the fragment, so a person who mistyped the password can
    // retry the same sign-in. Browsers do not send fragments to the server, which keeps the nonce
    // out of the request URL.
    const QString retry = QStringLiteral("/link#") + back.toString(QUrl::FullyEncoded);
    if (nonce.empty() || nonce.size() > 128) {
        return html(
            400, pages::problem(
                     QStringLiteral(
                         "This sign-in link is incomplete. Start the sign-in again from the app."),
                     QStringLiteral("/")));
    }
    // Asked before the password is checked, so reopening a finished link neither costs a hash nor
    // counts as a failed sign-in.
    if (w.db->linkNonceUsed(nonce)) {
        return html(410, pages::problem(QStringLiteral("This sign-in link was already used. Start "
                                                       "the sign-in again from the app."),
                                        QStringLiteral("/")));
    }
    const auto signedIn = signIn(w, request, formField(form, "email"), formField(form, "password"));
    const auto* account = std::get_if<Account>(&signedIn);
    if (!account) {
        if (std::get<SignInRefusal>(signedIn) == SignInRefusal::tooManyFailures) {
            return html(
                429, pages::problem(
                         QStringLiteral("Too many tries. Wait a minute, then try again."), retry));
        }
        return html(
            401, pages::problem(QStringLiteral("That e-mail and password do not match."), retry));
    }
    const std::string code = randomHex(32);
    w.db->addLinkCode(tokenHash(code), account->id, nonce, options_.wall() + kLinkCodeLifetimeMs);
    const QString deepLink = QStringLiteral("orvanta://link?code=") + QString::fromStdString(code);
    // The Location header opens the app, and the page in the body carries the same deep link.
    Reply reply = html(303, pages::linked(deepLink));
    reply.location = deepLink.toUtf8();
    return reply;
}

Reply DevServer::signup(Worker& w, const Request& request) {
    if (!postedFromOwnPage(request)) return foreignPost(QStringLiteral("/signup"));
    // Each account costs a password hash, as each sign-in try does.
    if (throttled("signup:" + addressOf(request), kSignUpsPerAddress)) {
        return html(429,
                    pages::problem(QStringLiteral("Too many tries. Wait a minute, then try again."),
                                   QStringLiteral("/signup")));
    }
    const QUrlQuery form = formBody(request);
    const NewAccount account{formField(form, "email"), formField(form, "password"),
                             formField(form, "name")};
    auto created = createAccount(w.writer, account, w.auth.passwords());
    if (auto* refusal = std::get_if<Refusal>(&created)) {
        return html(400, pages::problem(QString::fromStdString(refusal->reason),
                                        QStringLiteral("/signup")));
    }
    return html(200, pages::signedUp(QString::fromStdString(account.email)));
}

// Queues a fault for later requests. The path is not checked against the routes, so a misspelt one
// is accepted and simply does not match.
Reply DevServer::addFault(const Request& request) {
    if (auto refused = refuseApiCall(request)) return *refused;
    const QJsonObject f = publicBody(request);
    if (!f.value(QLatin1String("path")).isString())
        return failure(400, "bad_fault", "a fault needs at least a path");
    Fault fault;
    fault.path = f.value(QLatin1String("path")).toString();
    // Anything else is no HTTP answer: refused rather than ignored or sent as a broken status.
    if (const QJsonValue status = f.value(QLatin1String("status")); !status.isUndefined()) {
        // toInt(0) gives 0 for strings and for fractions such as 200.5, which the range test then
        // refuses. Leaving status out keeps the default 0, which respond() reads as "run the
        // handler", for faults that only delay or drop.
        fault.status = status.toInt(0);
        if (fault.status < 100 || fault.status > 599) {
            return failure(400, "bad_fault", "status must be a whole number from 100 to 599");
        }
    }
    // A count that is missing, zero or negative becomes 1, so a fault that was accepted applies at
    // least once.
    fault.count = std::max(1, f.value(QLatin1String("count")).toInt(1));
    // Held between 0 and 120000 ms, that is two minutes: -5 becomes 0 and 500000 becomes 120000.
    fault.delayMs = std::clamp(f.value(QLatin1String("delay_ms")).toInt(0), 0, 120000);
    fault.afterCommit = f.value(QLatin1String("after_commit")).toBool(false);
    const std::lock_guard lock(stateMutex_);
    faults_.push_back(fault);
    return Reply{204, {}, "application/json"};
}

}  // namespace orvanta::devserver
