#include "backend/sync_rpc_transport.h"

#include <QCoro/QCoroFuture>

#include <QPromise>

#include <deque>
#include <optional>
#include <utility>

#include "backend/backend_log.h"
#include "base/detach.h"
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

// Anything the network layer throws becomes a "network" failure.
QCoro::Task<HttpAnswer> call(std::shared_ptr<BackendClient> client, std::string_view name,
                             Json arguments) {
    std::string failure;
    try {
        co_return co_await client->rpc(name, arguments);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    throw SyncTransportError(TransportErrorKind::network, 0, failure);
}

Json pullArguments(const contracts::PullRequest& request) {
    const Json wire = request.toJson();
    return JsonObjectBuilder()
        .set(key::p_device_id, wire[key::device_id])
        .set(key::p_workspace_id, wire[key::workspace_id])
        .set(key::p_cursor, wire[key::cursor])
        .set(key::p_after, wire[key::after])
        .set(key::p_limit, wire[key::limit])
        .build();
}

// The pages of a pull pass, each of which names the position of the next. The next page is
// asked for as soon as a page's frame is read: neither the reading of its rows nor the engine,
// still merging and committing the pages before, holds the backend back. At most kPagesAhead
// pages wait that no pull has asked for yet; a pull for any other page than the next drops them
// (their calls run to their ends unheard).
//
// Shared by the transport and the reads under way, which outlive it by as long as their calls.
class PageChain : public std::enable_shared_from_this<PageChain> {
public:
    explicit PageChain(std::shared_ptr<BackendClient> client) : client_(std::move(client)) {}

    QFuture<contracts::PullResponse> take(const contracts::PullRequest& request) {
        const Json arguments = pullArguments(request);
        if (!ahead_.empty() && contracts::JsonView(ahead_.front().arguments) == arguments) {
            QFuture<contracts::PullResponse> page = ahead_.front().page;
            ahead_.pop_front();
            if (next_) askFor(*std::exchange(next_, std::nullopt));
            return page;
        }
        stop();
        return read(request, arguments);
    }

    // Drops what was read ahead, and asks for nothing more until the next `take`.
    void stop() {
        ++generation_;
        ahead_.clear();
        next_.reset();
    }

private:
    static constexpr size_t kPagesAhead = 2;

    struct Ahead {
        Json arguments;
        QFuture<contracts::PullResponse> page;
    };

    QFuture<contracts::PullResponse> read(const contracts::PullRequest& request, Json arguments) {
        QPromise<contracts::PullResponse> promise;
        QFuture<contracts::PullResponse> page = promise.future();
        promise.start();
        // Its outcome, failures included, goes to the promise.
        base::detach(readPage(request, std::move(arguments), std::move(promise)), lcBackend(),
                     "reading a pull page");
        return page;
    }

    // The page after the last one asked for: asked for at once when there is room for it.
    void askFor(const contracts::PullRequest& request) {
        if (ahead_.size() >= kPagesAhead) {
            next_ = request;
            return;
        }
        Json arguments = pullArguments(request);
        ahead_.push_back({arguments, read(request, std::move(arguments))});
    }

    QCoro::Task<> readPage(contracts::PullRequest request, Json arguments,
                           QPromise<contracts::PullResponse> promise) {
        const std::shared_ptr<PageChain> self = shared_from_this();
        const uint64_t generation = generation_;
        try {
            const HttpAnswer answer =
                co_await call(client_, calls::kSyncPull, std::move(arguments));
            requireSuccess(answer, calls::kSyncPull);
            // The rows keep their texts inside the body, which lives as long as the last of them.
            auto body = std::make_shared<const QByteArray>(answer.body);
            const std::string_view text(body->constData(), static_cast<size_t>(body->size()));
            contracts::PullPageFrame frame = validOrThrow(
                contracts::readPullFrame({std::move(body), text}), answer.status, calls::kSyncPull);
            if (frame.response.hasMore && generation == generation_) {
                request.after = frame.response.nextAfter;
                askFor(request);
            }
            promise.addResult(validOrThrow(contracts::readPullRows(std::move(frame)), answer.status,
                                           calls::kSyncPull));
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    }

    std::shared_ptr<BackendClient> client_;
    std::deque<Ahead> ahead_;
    std::optional<contracts::PullRequest> next_;  // waiting for room
    uint64_t generation_ = 0;                     // of the pass whose pages are read ahead
};

class RpcSyncTransport final : public sync::SyncTransport {
public:
    explicit RpcSyncTransport(std::shared_ptr<BackendClient> client)
        : client_(client), pages_(std::make_shared<PageChain>(std::move(client))) {}
    ~RpcSyncTransport() override { pages_->stop(); }

    QCoro::Task<contracts::PushResponse> push(contracts::PushRequest request) override {
        JsonArrayBuilder mutations;
        for (const Json& m : request.mutations) mutations.append(m);
        Json arguments = JsonObjectBuilder()
                             .set(key::p_device_id, request.deviceId)
                             .set(key::p_protocol, Json(request.protocol))
                             .set(key::p_mutations, mutations.build())
                             .build();
        const HttpAnswer answer = co_await call(client_, calls::kSyncPush, std::move(arguments));
        co_return validOrThrow(contracts::validatePushResponse(bodyOf(answer, calls::kSyncPush)),
                               answer.status, calls::kSyncPush);
    }

    QCoro::Task<contracts::PullResponse> pull(contracts::PullRequest request) override {
        QFuture<contracts::PullResponse> page = pages_->take(request);
        co_return co_await page;
    }

private:
    std::shared_ptr<BackendClient> client_;
    std::shared_ptr<PageChain> pages_;
};

}  // namespace

std::shared_ptr<sync::SyncTransport> createSyncTransport(std::shared_ptr<BackendClient> client) {
    return std::make_shared<RpcSyncTransport>(std::move(client));
}

}  // namespace orvanta::backend
