#pragma once

// The engine's view of the backend: two asynchronous calls that either answer with a validated
// record or fail with a SyncTransportError whose kind drives the engine's retry, block and
// notice decisions.

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "contracts/sync_protocol.h"

namespace orvanta::sync {

enum class TransportErrorKind : uint8_t {
    network,
    protocol_outdated,
    payload_too_large,
    rate_limited,
    unauthenticated,
    forbidden,
    server,
    invalid,
};

std::string_view transportErrorKindName(TransportErrorKind kind);

class SyncTransportError : public std::runtime_error {
public:
    SyncTransportError(TransportErrorKind kind, int status, const std::string& message)
        : std::runtime_error(message), kind_(kind), status_(status) {}
    TransportErrorKind kind() const { return kind_; }
    int status() const { return status_; }  // 0 when no response came back

private:
    TransportErrorKind kind_;
    int status_;
};

// Classifies a failed answer; the first matching rule wins.
TransportErrorKind transportErrorKind(std::optional<int> status,
                                      std::optional<std::string_view> code,
                                      std::string_view message);

class SyncTransport {
public:
    virtual ~SyncTransport() = default;
    virtual QCoro::Task<contracts::PushResponse> push(contracts::PushRequest request) = 0;
    virtual QCoro::Task<contracts::PullResponse> pull(contracts::PullRequest request) = 0;
};

}  // namespace orvanta::sync
