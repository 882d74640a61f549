#include "backend/sync_rpc_transport.h"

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
        const Json wire = request.toJson();
        const Json arguments = JsonObjectBuilder()
                                   .set(key::p_device_id, wire[key::device_id])
                                   .set(key::p_workspace_id, wire[key::workspace_id])
                                   .set(key::p_cursor, wire[key::cursor])
                                   .set(key::p_after, wire[key::after])
                                   .set(key::p_limit, wire[key::limit])
                                   .build();
        const HttpAnswer answer = co_await call(calls::kSyncPull, arguments);
        requireSuccess(answer, calls::kSyncPull);
        // The rows keep their texts inside the body, which lives as long as the last of them.
        auto body = std::make_shared<const QByteArray>(answer.body);
        const std::string_view text(body->constData(), static_cast<size_t>(body->size()));
        co_return validOrThrow(contracts::validatePullResponse({std::move(body), text}),
                               answer.status, calls::kSyncPull);
    }

    QCoro::Task<> dispatch() override { return client_->sent(); }

private:
    // Anything the network layer throws becomes a "network" failure.
    QCoro::Task<HttpAnswer> call(std::string_view name, const Json& arguments) {
        std::string failure;
        try {
            co_return co_await client_->rpc(procedure(name), arguments);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        throw SyncTransportError(TransportErrorKind::network, 0, failure);
    }

    std::shared_ptr<BackendClient> client_;
};

}  // namespace

std::shared_ptr<sync::SyncTransport> createSyncTransport(std::shared_ptr<BackendClient> client) {
    return std::make_shared<RpcSyncTransport>(std::move(client));
}

}  // namespace orvanta::backend
