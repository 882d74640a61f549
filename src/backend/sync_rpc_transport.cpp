#include "backend/sync_rpc_transport.h"

#include <optional>
#include <utility>

#include "contracts/backend_calls.h"
#include "contracts/known_keys.h"

namespace orvanta::backend {

namespace key = contracts::key;
namespace calls = contracts::backend;
using contracts::Json;
using contracts::JsonArrayBuilder;
using contracts::JsonObjectBuilder;
using sync::SyncTransportError;
using sync::TransportErrorKind;

namespace {

QString procedure(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

std::string unexpected(std::string_view name) {
    return "unexpected " + std::string(name) + " response";
}

// Throws the SyncTransportError that an answer other than a success amounts to.
void requireSuccess(const HttpAnswer& answer, std::string_view name) {
    if (answer.oversized) {
        throw SyncTransportError(TransportErrorKind::server, answer.status, unexpected(name));
    }
    if (answer.status == 0) {
        throw SyncTransportError(TransportErrorKind::network, 0, answer.error.toStdString());
    }
    if (!answer.ok()) {
        std::optional<std::string_view> code;
        // Error pages of proxies come in any encoding; what is kept must be valid UTF-8.
        std::string message = QString::fromUtf8(answer.body).toStdString();
        if (const std::optional<Json> body = answer.json()) {
            code = contracts::stringMember(*body, key::code);
            if (auto text = contracts::stringMember(*body, key::message)) message = *text;
        }
        throw SyncTransportError(sync::transportErrorKind(answer.status, code, message),
                                 answer.status, message);
    }
}

// The answer's JSON body, or the SyncTransportError the answer amounts to.
Json bodyOf(const HttpAnswer& answer, std::string_view name) {
    requireSuccess(answer, name);
    std::optional<Json> body = answer.json();
    if (!body)
        throw SyncTransportError(TransportErrorKind::server, answer.status, unexpected(name));
    return std::move(*body);
}

template <typename Record>
Record validOrThrow(contracts::Validated<Record> validated, int status, std::string_view name) {
    if (auto* record = std::get_if<Record>(&validated)) return std::move(*record);
    throw SyncTransportError(TransportErrorKind::server, status, unexpected(name));
}

class RpcSyncTransport final : public sync::SyncTransport {
public:
    explicit RpcSyncTransport(std::shared_ptr<BackendClient> client) : client_(std::move(client)) {}

    QCoro::Task<contracts::PushResponse> push(contracts::PushRequest request) override {
        JsonArrayBuilder mutations;
        for (const Json& m : request.mutations) mutations.append(m);
        const Json arguments = JsonObjectBuilder()
                                   .set(key::p_device_id, request.deviceId)
                                   .set(key::p_protocol, Json(request.protocol))
                                   .set(key::p_mutations, mutations.build())
                                   .build();
        const HttpAnswer answer = co_await call(calls::kSyncPush, arguments);
        co_return validOrThrow(contracts::validatePushResponse(bodyOf(answer, calls::kSyncPush)),
                               answer.status, calls::kSyncPush);
    }

    QCoro::Task<contracts::PullResponse> pull(contracts::PullRequest request) override {
        const Json arguments = pullArguments(request);
        const HttpAnswer answer = co_await pullAnswer(arguments);
        requireSuccess(answer, calls::kSyncPull);
        // The rows keep their texts inside the body, which lives as long as the last of them.
        auto body = std::make_shared<const QByteArray>(answer.body);
        const std::string_view text(body->constData(), static_cast<size_t>(body->size()));
        contracts::PullPageFrame frame = validOrThrow(
            contracts::readPullFrame({std::move(body), text}), answer.status, calls::kSyncPull);
        if (frame.response.hasMore) {
            contracts::PullRequest next = std::move(request);
            next.after = frame.response.nextAfter;
            readAhead(pullArguments(next));
            // Out before this page's rows are read, which takes a while.
            co_await dispatch();
        }
        co_return validOrThrow(contracts::readPullRows(std::move(frame)), answer.status,
                               calls::kSyncPull);
    }

    QCoro::Task<> dispatch() override { return client_->sent(); }

private:
    // A page that has more names the next one's position before its rows are read: that page
    // is asked for then, and the pull after takes its answer up when it asks for the same. The
    // backend would otherwise wait for the rows to be read, a good part of each page's round
    // trip in a download.
    struct ReadAhead {
        Json arguments;
        QCoro::Task<HttpAnswer> answer;
    };

    static Json pullArguments(const contracts::PullRequest& request) {
        const Json wire = request.toJson();
        return JsonObjectBuilder()
            .set(key::p_device_id, wire[key::device_id])
            .set(key::p_workspace_id, wire[key::workspace_id])
            .set(key::p_cursor, wire[key::cursor])
            .set(key::p_after, wire[key::after])
            .set(key::p_limit, wire[key::limit])
            .build();
    }

    void readAhead(Json arguments) {
        QCoro::Task<HttpAnswer> answer = call(calls::kSyncPull, arguments);
        ahead_.emplace(ReadAhead{std::move(arguments), std::move(answer)});
    }

    // Only the pull right after may take up what was read ahead: a pass that asks for anything
    // else has moved on, and the answer is dropped unread (its call runs to its end unheard).
    QCoro::Task<HttpAnswer> pullAnswer(Json arguments) {
        std::optional<ReadAhead> ahead = std::exchange(ahead_, std::nullopt);
        if (ahead && contracts::JsonView(ahead->arguments) == arguments) {
            co_return co_await std::move(ahead->answer);
        }
        ahead.reset();
        co_return co_await call(calls::kSyncPull, std::move(arguments));
    }

    // Anything the network layer throws becomes a "network" failure.
    QCoro::Task<HttpAnswer> call(std::string_view name, Json arguments) {
        std::string failure;
        try {
            co_return co_await client_->rpc(procedure(name), arguments);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        throw SyncTransportError(TransportErrorKind::network, 0, failure);
    }

    std::shared_ptr<BackendClient> client_;
    std::optional<ReadAhead> ahead_;
};

}  // namespace

std::shared_ptr<sync::SyncTransport> createSyncTransport(std::shared_ptr<BackendClient> client) {
    return std::make_shared<RpcSyncTransport>(std::move(client));
}

}  // namespace orvanta::backend
