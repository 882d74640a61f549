#include "backend/backend_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

#include "backend/backend_log.h"
#include "contracts/backend_calls.h"

Q_LOGGING_CATEGORY(lcBackend, "orvanta.backend")

namespace orvanta::backend {

namespace calls = contracts::backend;

namespace {

QByteArray latin1(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

BackendClient::BackendClient(BackendConfig config, TokenProvider accessToken)
    : config_(std::move(config)),
      accessToken_(std::move(accessToken)),
      network_(std::make_unique<QNetworkAccessManager>()) {}

BackendClient::~BackendClient() = default;

QCoro::Task<HttpAnswer> BackendClient::rpc(const QString& name, const contracts::Json& arguments) {
    return call("POST", QString::fromLatin1(latin1(calls::kRpcPathPrefix)) + name, arguments,
                accessToken_ ? accessToken_() : std::nullopt);
}

// Not a coroutine: the arguments become the request here, while the caller's values live.
QCoro::Task<HttpAnswer> BackendClient::call(const QByteArray& method, const QString& path,
                                            const std::optional<contracts::Json>& body,
                                            const std::optional<std::string>& accessToken) {
    const QUrl url = config_.url.resolved(QUrl(path));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, latin1(calls::kContentTypeJson));
    request.setRawHeader(latin1(calls::kApiKeyHeader), config_.publishableKey.toUtf8());
    if (accessToken) {
        request.setRawHeader(
            latin1(calls::kAuthorizationHeader),
            latin1(calls::kBearerPrefix) + QByteArray::fromStdString(*accessToken));
    }
    request.setTransferTimeout(transferTimeoutMs_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return send(request, method,
                body ? QByteArray::fromStdString(contracts::toJsonText(*body)) : QByteArray());
}

QCoro::Task<HttpAnswer> BackendClient::send(QNetworkRequest request, QByteArray method,
                                            QByteArray payload) {
    const QUrl url = request.url();
    // The caller resumes inside the reply's own signal: the reply is deleted later, never there.
    auto deleteLater = [](QNetworkReply* r) { r->deleteLater(); };
    std::unique_ptr<QNetworkReply, decltype(deleteLater)> reply(
        network_->sendCustomRequest(request, method, payload), deleteLater);
    HttpAnswer answer;
    const qint64 limit = maxBodyBytes_;
    QNetworkReply* raw = reply.get();
    // A request has left once its body is out: Qt's network thread sends the headers first
    // and takes the body from this thread's event loop.
    unsent_.emplace_back(raw);
    auto left = [this, raw] { std::erase(unsent_, raw); };
    QObject::connect(raw, &QNetworkReply::finished, raw, left);
    if (payload.isEmpty()) {
        QObject::connect(raw, &QNetworkReply::requestSent, raw, left);
    } else {
        QObject::connect(raw, &QNetworkReply::uploadProgress, raw,
                         [left](qint64 sent, qint64 total) {
                             if (sent == total) left();
                         });
    }
    QObject::connect(
        raw, &QNetworkReply::downloadProgress, raw, [raw, limit, &answer](qint64 received, qint64) {
            if (received > limit && !answer.oversized) {
                answer.oversized = true;
                QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        });
    co_await reply.get();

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

QCoro::Task<> BackendClient::sent() {
    // A request still not out by then (its connection still being made) goes on by itself.
    constexpr int kLongestTurns = 50;
    for (int turn = 0; turn < kLongestTurns; ++turn) {
        std::erase_if(unsent_, [](const QPointer<QNetworkReply>& reply) { return !reply; });
        if (unsent_.empty()) co_return;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
}

}  // namespace orvanta::backend
