#pragma once

// Our client of the hosted backend's HTTP API. Every call carries the publishable key; signed-in
// calls also carry the access token the token provider gives.
//
// Calls are made on the caller's thread and carried out on a thread of the client's own: a
// request leaves, and an answer comes in, while the caller's thread is busy (Qt's network access
// otherwise hands request bodies and answer data over through the event loop of the thread that
// made the call).

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/json.h"

class QNetworkAccessManager;
class QThread;
class QNetworkRequest;

namespace orvanta::backend {

struct BackendConfig {
    QUrl url;  // the backend's base URL; calls go below its path
    QString publishableKey;
};

// What came back from one call. Status 0: no answer (no connection, timeout, aborted).
struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QString error;           // the network layer's text when there was no answer
    bool oversized = false;  // the body passed the size limit and was dropped

    bool ok() const { return status >= 200 && status < 300 && !oversized; }
    // The body parsed (on each call), when it is JSON. Left to the caller, who may read the
    // text its own way.
    std::optional<contracts::Json> json() const;
};

class BackendClient {
public:
    using TokenProvider = std::function<std::optional<std::string>()>;

    BackendClient(BackendConfig config, TokenProvider accessToken);
    ~BackendClient();

    // POST backend URL + "rest/v1/rpc/" + name with the arguments as a JSON object, as the
    // signed-in user.
    QCoro::Task<HttpAnswer> rpc(std::string_view name, const contracts::Json& arguments);
    // Any call: `method` to `path` below the backend URL (query included), with a JSON body
    // when given, and the access token to send when given.
    QCoro::Task<HttpAnswer> call(const QByteArray& method, const QString& path,
                                 const std::optional<contracts::Json>& body,
                                 const std::optional<std::string>& accessToken);

    // No data for this long ends a call as unanswered.
    void setTransferTimeoutMs(int ms) { transferTimeoutMs_ = ms; }
    // Bodies beyond this size are dropped as oversized.
    void setMaxBodyBytes(qint64 bytes) { maxBodyBytes_ = bytes; }

    const BackendConfig& config() const { return config_; }

private:
    // The coroutine behind every call; it takes only what the request became, by value.
    QCoro::Task<HttpAnswer> send(QNetworkRequest request, QByteArray method, QByteArray payload);
    // The exchange itself, on the network thread.
    static QCoro::Task<HttpAnswer> exchange(QNetworkAccessManager& network, QNetworkRequest request,
                                            QByteArray method, QByteArray payload,
                                            qint64 maxBodyBytes);

    BackendConfig config_;
    TokenProvider accessToken_;
    int transferTimeoutMs_ = 30000;
    qint64 maxBodyBytes_ = 64 * 1024 * 1024;
    std::unique_ptr<QThread> networkThread_;
    QNetworkAccessManager* network_ = nullptr;  // lives on the network thread
};

}  // namespace orvanta::backend
