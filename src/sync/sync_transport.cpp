#include "sync/sync_transport.h"

#include "contracts/backend_calls.h"

namespace orvanta::sync {

std::string_view transportErrorKindName(TransportErrorKind kind) {
    switch (kind) {
        case TransportErrorKind::network:
            return "network";
        case TransportErrorKind::protocol_outdated:
            return "protocol_outdated";
        case TransportErrorKind::payload_too_large:
            return "payload_too_large";
        case TransportErrorKind::rate_limited:
            return "rate_limited";
        case TransportErrorKind::unauthenticated:
            return "unauthenticated";
        case TransportErrorKind::forbidden:
            return "forbidden";
        case TransportErrorKind::server:
            return "server";
        case TransportErrorKind::invalid:
            return "invalid";
    }
    return "network";
}

TransportErrorKind transportErrorKind(std::optional<int> status,
                                      std::optional<std::string_view> code,
                                      std::string_view message) {
    const int s = status.value_or(0);
    namespace backend = contracts::backend;
    if (code == backend::kCodeProtocolOutdated || s == 426) {
        return TransportErrorKind::protocol_outdated;
    }
    if (code == backend::kCodePayloadTooLarge || s == 413) {
        return TransportErrorKind::payload_too_large;
    }
    if (code == backend::kCodeRateLimited || s == 429) return TransportErrorKind::rate_limited;
    if (message == "unauthenticated" || s == 401) return TransportErrorKind::unauthenticated;
    if (code == backend::kCodeInsufficientPrivilege || s == 403) {
        return TransportErrorKind::forbidden;
    }
    if (s == 0 || s == 408) return TransportErrorKind::network;
    if (s >= 500) return TransportErrorKind::server;
    return TransportErrorKind::invalid;
}

}  // namespace orvanta::sync
