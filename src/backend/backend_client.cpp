#include "backend/backend_client.h"

#include <coroutine>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThread>

#include <QCoro/QCoroFuture>

#include "backend/backend_log.h"
#include "base/detach.h"
#include "contracts/backend_calls.h"

namespace orvanta::backend {

namespace calls = contracts::backend;

namespace {

QByteArray bytes(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Hands what `exchange` comes to to whoever awaits the promise's future, on another thread.
QCoro::Task<> answerWith(std::shared_ptr<QPromise<HttpAnswer>> promise,
                         QCoro::Task<HttpAnswer> exchange) {
    try {
        promise->addResult(co_await std::move(exchange));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

// Awaits the reply's end, resuming inside its `finished` signal: a reply aborted because its
// manager is going is deleted right after, with no event loop left to resume in later.
struct ReplyFinished {
    QNetworkReply* reply;
    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) const {
        QObject::connect(
            reply, &QNetworkReply::finished, reply, [awaiting] { awaiting.resume(); },
            Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};

// `path` (with its query) below the backend's URL. Joined, not resolved: a backend served below a
// path ("https://host/orvanta") keeps it, with or without its trailing "/".
QUrl below(const QUrl& base, const QString& path) {
    const QUrl relative(path);
    QString basePath = base.path();
    if (!basePath.endsWith(u'/')) basePath += u'/';
    QUrl url = base;
    url.setPath(basePath + relative.path());
    url.setQuery(relative.query(QUrl::FullyEncoded));
    url.setFragment({});
    return url;
}

}  // namespace

BackendClient::BackendClient(BackendConfig config, TokenProvider accessToken)
    : config_(std::move(config)),
      accessToken_(std::move(accessToken)),
      networkThread_(std::make_unique<QThread>()) {
    networkThread_->setObjectName(QStringLiteral("backend network"));
    network_ = new QNetworkAccessManager();
    network_->moveToThread(networkThread_.get());
    networkThread_->start();
}

BackendClient::~BackendClient() {
    // Calls still under way end as unanswered: their callers hear of it, and nothing is left
    // waiting for an answer that will not come.
    QMetaObject::invokeMethod(
        network_,
        [network = network_] {
            for (QNetworkReply* reply : network->findChildren<QNetworkReply*>()) reply->abort();
            delete network;
        },
        Qt::BlockingQueuedConnection);
    networkThread_->quit();
    networkThread_->wait();
}

QCoro::Task<HttpAnswer> BackendClient::rpc(std::string_view name,
                                           const contracts::Json& arguments) {
    return call("POST", QString(calls::latin1(calls::kRpcPathPrefix)) + calls::latin1(name),
                arguments, accessToken_ ? accessToken_() : std::nullopt);
}

// Not a coroutine: the arguments become the request here, while the caller's values live.
QCoro::Task<HttpAnswer> BackendClient::call(const QByteArray& method, const QString& path,
                                            const std::optional<contracts::Json>& body,
                                            const std::optional<std::string>& accessToken) {
    const QUrl url = below(config_.url, path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, bytes(calls::kContentTypeJson));
    request.setRawHeader(bytes(calls::kApiKeyHeader), config_.publishableKey.toUtf8());
    if (accessToken) {
        request.setRawHeader(bytes(calls::kAuthorizationHeader),
                             bytes(calls::kBearerPrefix) + QByteArray::fromStdString(*accessToken));
    }
    request.setTransferTimeout(transferTimeoutMs_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return send(request, method,
                body ? QByteArray::fromStdString(contracts::toJsonText(*body)) : QByteArray());
}

QCoro::Task<HttpAnswer> BackendClient::send(QNetworkRequest request, QByteArray method,
                                            QByteArray payload) {
    auto promise = std::make_shared<QPromise<HttpAnswer>>();
    QFuture<HttpAnswer> answer = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        network_,
        [network = network_, request = std::move(request), method = std::move(method),
         payload = std::move(payload), limit = maxBodyBytes_, promise = std::move(promise)] {
            base::detach(answerWith(promise, exchange(*network, request, method, payload, limit)),
                         lcBackend(), "a call");
        },
        Qt::QueuedConnection);
    co_return co_await answer;
}

QCoro::Task<HttpAnswer> BackendClient::exchange(QNetworkAccessManager& network,
                                                QNetworkRequest request, QByteArray method,
                                                QByteArray payload, qint64 limit) {
    const QUrl url = request.url();
    // The coroutine resumes inside the reply's own signal: the reply is deleted later, never there.
    auto deleteLater = [](QNetworkReply* r) { r->deleteLater(); };
    std::unique_ptr<QNetworkReply, decltype(deleteLater)> reply(
        network.sendCustomRequest(request, method, payload), deleteLater);
    HttpAnswer answer;
    QNetworkReply* raw = reply.get();
    QObject::connect(
        raw, &QNetworkReply::downloadProgress, raw, [raw, limit, &answer](qint64 received, qint64) {
            if (received > limit && !answer.oversized) {
                answer.oversized = true;
                QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        });
    co_await ReplyFinished{raw};

    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.oversized) {
        qCWarning(lcBackend) << url.path() << "answered more than" << limit << "bytes; dropped";
        co_return answer;
    }
    // A transfer that stalled after the headers is as unanswered as one that never began.
    const auto error = reply->error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        answer.status = 0;
    }
    if (answer.status == 0) {
        answer.error = reply->errorString();
        qCInfo(lcBackend) << url.path() << "unanswered:" << answer.error;
        co_return answer;
    }
    if (answer.status >= 400) qCDebug(lcBackend) << url.path() << "answered" << answer.status;
    answer.body = reply->readAll();
    co_return answer;
}

std::optional<contracts::Json> HttpAnswer::json() const {
    return contracts::tryParseJson(
        std::string_view(body.constData(), static_cast<size_t>(body.size())));
}

}  // namespace orvanta::backend
