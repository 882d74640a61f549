#pragma once

// A development backend on a loopback port over a temporary data folder, plain HTTP calls to it,
// and sync engines of real users talking to it through the real transport.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include "accounts.h"
#include "backend/sync_rpc_transport.h"
#include "contracts/known_keys.h"
#include "dev_server.h"
#include "support/manual_timers.h"
#include "support/postgres_database.h"
#include "support/run_task.h"
#include "sync/local_store.h"
#include "sync/sync_engine.h"

namespace orvanta::devserver::testing {

inline constexpr const char* kKey = "test-publishable-key";

inline std::string pushArgs(const std::string& mutations, int protocol = 1) {
    return R"({"p_device_id":"01890000-0000-7000-8000-000000000001","p_protocol":)" +
           std::to_string(protocol) + R"(,"p_mutations":[)" + mutations + "]}";
}

// How a test device is set up.
struct ClientOptions {
    QString dataDir;          // the device's data folder; default: ORVANTA_DATA_DIR as set
    int64_t clockLeadMs = 0;  // how far the device's clock runs ahead of the backend's
    std::function<std::string(int64_t)> newId = {};  // default: random version-7 ids
    int transferTimeoutMs = 30000;
    std::optional<int> pullPageSize = {};  // default: the engine's
};

inline std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// An upsert; `workspace` and `patch` are JSON texts.
inline std::string upsert(const std::string& mutationId, const std::string& entity,
                          const std::string& workspace, const std::string& id,
                          const std::string& patch,
                          const std::string& hlc = "1800000000000:0000:0000000a") {
    return R"({"op":"upsert","mutation_id":")" + mutationId + R"(","workspace_id":)" + workspace +
           R"(,"hlc":")" + hlc + R"(","entity":")" + entity + R"(","id":")" + id + R"(","patch":)" +
           patch + "}";
}

struct HttpResult {
    int status = 0;
    QByteArray body;
    QByteArray location;
    Json json() const { return contracts::tryParseJson(body.toStdString()).value_or(Json()); }
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("ORVANTA_DATA_DIR", (dir.path() + "/clients").toUtf8());
        serverOptions.dataDir = dir.path() + "/server";
        serverOptions.postgres = database.conninfo();
        serverOptions.publishableKey = kKey;
        serverOptions.auth.accessTtlSeconds = accessTtlSeconds;
        serverOptions.auth.passwordIterations = passwords.iterations();
        serverOptions.faultInjection = true;
        serverOptions.wall = [this] { return wall; };
        serverOptions.timers = timers;
        server = std::make_unique<DevServer>(serverOptions);
        port = server->listen(0);
        ASSERT_NE(port, 0);
        admin = openServerDatabase({serverOptions.dataDir, serverOptions.postgres});
        writer = std::make_unique<ServerWriter>(*admin, [this] { return wall; });
    }

    // The backend back on its port after `server.reset()`, with what it had stored.
    void restartServer() {
        server = std::make_unique<DevServer>(serverOptions);
        ASSERT_EQ(server->listen(port), port);
    }

    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }

    HttpResult call(const QByteArray& method, const QString& path, const QByteArray& body = {},
                    const std::optional<std::string>& token = std::nullopt, bool withKey = true,
                    const QByteArray& contentType = "application/json") {
        return finish(send(url(path), method, body, token, withKey, contentType));
    }

    // A request on its way to `address` (this server's or another's); `finish` waits for it.
    QNetworkReply* send(const QString& address, const QByteArray& method,
                        const QByteArray& body = {},
                        const std::optional<std::string>& token = std::nullopt, bool withKey = true,
                        const QByteArray& contentType = "application/json") {
        QNetworkRequest request{QUrl(address)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        if (withKey) request.setRawHeader("apikey", kKey);
        if (token)
            request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(*token));
        return network.sendCustomRequest(request, method, body);
    }
    HttpResult finish(QNetworkReply* reply) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        HttpResult result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                          reply->readAll(), reply->rawHeader("Location")};
        reply->deleteLater();
        return result;
    }

    HttpResult rpc(const QString& name, const std::string& args, const std::string& token) {
        return call("POST", "/rest/v1/rpc/" + name, QByteArray::fromStdString(args), token);
    }

    // Pushes one mutation; answers its result.
    Json pushOne(const std::string& mutation, const std::string& token) {
        return Json(
            rpc("sync_push", pushArgs(mutation), token).json()[contracts::key::results].at(0));
    }

    // A new account; answers its user id.
    std::string addUser(const std::string& email, const std::string& password = "password-1") {
        auto created = createAccount(*writer, NewAccount{email, password, "User"}, passwords);
        return std::get<std::string>(created);
    }

    std::string personalWorkspace(const std::string& userId) {
        return std::string(
            admin->row(Table::profiles, userId)[contracts::key::default_workspace_id].asString());
    }

    // A tag the backend writes itself in transaction `txid`, as another process's would be.
    void putTag(const std::string& workspaceId, const std::string& name,
                const std::string& createdBy, int64_t txid) {
        writer->put(Table::tags,
                    contracts::JsonObjectBuilder()
                        .set(contracts::key::id, contracts::newUuidV7(wall))
                        .set(contracts::key::workspace_id, workspaceId)
                        .set(contracts::key::name, name)
                        .build(),
                    createdBy, txid);
    }

    // The id of the user's membership in the workspace.
    std::string membershipId(const std::string& workspaceId, const std::string& userId) {
        std::string id;
        admin->forEachRow(Table::memberships, [&](const Row& r) {
            if (r[contracts::key::workspace_id].asString() == workspaceId &&
                r[contracts::key::user_id].asString() == userId) {
                id = r[contracts::key::id].asString();
            }
            return id.empty();
        });
        return id;
    }

    Json signIn(const std::string& email, const std::string& password = "password-1") {
        return call("POST", "/auth/v1/token?grant_type=password",
                    QByteArray::fromStdString(R"({"email":")" + email + R"(","password":")" +
                                              password + "\"}"))
            .json();
    }

    std::string accessToken(const std::string& email) {
        return std::string(signIn(email)[contracts::key::access_token].asString());
    }

    // A sync engine of `email` on its own device, talking to this server.
    struct Client {
        std::shared_ptr<sync::LocalStore> store;
        std::shared_ptr<sync::SyncEngine> engine;
        std::shared_ptr<std::string> token;

        sync::CycleResult sync() { return orvanta::testing::runTask(engine->sync()); }
        ~Client() {
            if (engine) engine->close();
            engine.reset();
            if (store) store->close();
        }
    };

    std::unique_ptr<Client> client(const std::string& email, const std::string& userId, int device,
                                   const ClientOptions& given = {}) {
        auto c = std::make_unique<Client>();
        c->token = std::make_shared<std::string>(accessToken(email));
        auto backend = std::make_shared<backend::BackendClient>(
            backend::BackendConfig{QUrl(url("/")), kKey},
            [token = c->token]() -> std::optional<std::string> { return *token; });
        backend->setTransferTimeoutMs(given.transferTimeoutMs);
        if (!given.dataDir.isEmpty()) qputenv("ORVANTA_DATA_DIR", given.dataDir.toUtf8());
        c->store = sync::openLocalStore("ov-" + userId);
        sync::EngineOptions options;
        options.storage = c->store;
        options.transport = backend::createSyncTransport(backend);
        char deviceId[40];
        std::snprintf(deviceId, sizeof deviceId, "01890000-0000-7000-8000-%012d", device);
        options.deviceId = deviceId;
        options.userId = userId;
        options.platform = "desktop";
        options.wall = [this, lead = given.clockLeadMs] { return wall + lead; };
        options.newId = given.newId;
        options.pullPageSize = given.pullPageSize;
        c->engine = sync::openSyncEngine(std::move(options));
        return c;
    }

    int accessTtlSeconds = 600;
    QTemporaryDir dir;
    TestDatabase database;
    // The backend's and the engines' clock; fixed, an hour before the stamps the tests write.
    int64_t wall = 1800000000000 - 3600000;
    // Password hashes at a cost the many sign-ups and sign-ins of the tests can pay; the
    // production cost has its own test.
    PasswordHasher passwords{1000};
    // The connections' timeouts: they run out only when a test fires them.
    std::shared_ptr<orvanta::testing::ManualTimers> timers =
        std::make_shared<orvanta::testing::ManualTimers>(wall);
    ServerOptions serverOptions;
    std::unique_ptr<DevServer> server;
    quint16 port = 0;
    std::unique_ptr<ServerDatabase> admin;
    std::unique_ptr<ServerWriter> writer;
    QNetworkAccessManager network;
};

}  // namespace orvanta::devserver::testing
