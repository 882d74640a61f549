#pragma once

// Records of the sync protocol: push and pull requests and responses, keyset positions and the
// error codes. Responses are validated as a whole before use: a record that does not match its
// shape is refused, fields the shape does not name are dropped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/entity_model.h"
#include "contracts/json.h"
#include "contracts/record_reader.h"
#include "contracts/sync_limits.h"

namespace orvanta::contracts {

enum class ErrorCode : uint8_t {
    unauthenticated,
    forbidden,
    not_found,
    validation_failed,
    required_field_missing,
    conflict_name_taken,
    deleted,
    entry_locked,
    rate_limited,
    protocol_outdated,
    internal,
    idempotency_key_reused,
    payload_too_large,
};
inline constexpr size_t kErrorCodeCount = 13;

std::string_view errorCodeName(ErrorCode code);
std::optional<ErrorCode> errorCodeFromName(std::string_view name);
// The English text shown for the code (catalog key "errors." + name).
std::string_view errorCodeText(ErrorCode code);

struct KeysetPosition {
    std::string txid;
    Table table = Table::profiles;
    std::string id;

    Json toJson() const;
    friend bool operator==(const KeysetPosition&, const KeysetPosition&) = default;
};

struct PushRequest {
    std::string deviceId;
    int protocol = kProtocolVersion;
    std::vector<Json> mutations;  // validated mutation records, in outbox order

    Json toJson() const;
};

enum class PushStatus : uint8_t { applied, duplicate, rejected };

struct PushResult {
    std::string mutationId;
    PushStatus status = PushStatus::applied;
    std::optional<ErrorCode> code;
    std::optional<std::string> message;
    // Absent: the row field was missing; a null Json: the backend holds no row; else the row.
    std::optional<Json> row;
};

struct PushResponse {
    std::vector<PushResult> results;
    std::string serverTime;
};

struct PullRequest {
    std::string deviceId;
    std::optional<std::string> workspaceId;  // nothing for the user stream
    std::optional<std::string> cursor;
    std::optional<KeysetPosition> after;
    int limit = kPullPageSize;

    Json toJson() const;
};

struct PullChange {
    Table table;
    Row row;
    SharedText text;  // the row as the backend wrote it, inside the page's text
};

struct PullResponse {
    std::vector<PullChange> changes;
    bool hasMore = false;
    std::optional<KeysetPosition> nextAfter;
    std::string roundXmin;
    std::string serverTime;
    int64_t epoch = 0;
    std::optional<std::string> purgeHorizon;
};

// Request shapes as the backend receives them. The mutations of a push are checked here only as
// objects; their own schema is the mutation validator's.
Validated<PushRequest> validatePushRequest(JsonView value);
Validated<PullRequest> validatePullRequest(JsonView value);
Validated<PushResponse> validatePushResponse(JsonView value);
// Read from the page's text: each row is parsed on its own from the text it has there, and
// keeps that text (and so the page's).
Validated<PullResponse> validatePullResponse(SharedText page);

// The same reading in two steps, so that the page after this one can be asked for before this
// one's rows are read: first the frame, all of the page but its rows, then the rows. Filled by
// `readPullFrame` only.
struct PullPageFrame {
    PullResponse response;  // without its changes
    SharedText page;
    TakenObjects rows;  // the rows' texts, and the page's text without them
    Json rest;          // that text, read
};
Validated<PullPageFrame> readPullFrame(SharedText page);
Validated<PullResponse> readPullRows(PullPageFrame frame);
Validated<KeysetPosition> validateKeysetPosition(JsonView value);

// The error body of the backend's HTTP functions; only `code` is relied on.
struct ErrorBody {
    std::optional<ErrorCode> code;
    std::string title;
    std::optional<std::string> detail;
};
std::optional<ErrorBody> readErrorBody(JsonView value);

}  // namespace orvanta::contracts
