#include "contracts/sync_protocol.h"

#include <array>
#include <limits>
#include <utility>

#include "contracts/known_keys.h"
#include "contracts/value_types.h"

namespace orvanta::contracts {

namespace {

struct ErrorCodeEntry {
    std::string_view name;
    std::string_view text;
};

// In enumeration order.
constexpr std::array<ErrorCodeEntry, kErrorCodeCount> kErrorCodes = {{
    {"unauthenticated", "Please sign in again."},
    {"forbidden", "You don't have permission to do that."},
    {"not_found", "We couldn't find that."},
    {"validation_failed", "Some details are not valid."},
    {"required_field_missing", "Fill in the required fields first."},
    {"conflict_name_taken", "That name is already used."},
    {"deleted", "This item was deleted."},
    {"entry_locked", "This time entry is locked."},
    {"rate_limited", "Too many requests. Try again shortly."},
    {"protocol_outdated", "Update the app to keep syncing."},
    {"internal", "Something went wrong on our side."},
    {"idempotency_key_reused", "This Idempotency-Key was already used for a different request."},
    {"payload_too_large", "The request is too large."},
}};
static_assert(static_cast<size_t>(ErrorCode::payload_too_large) + 1 == kErrorCodeCount);

// Where a value sits in the record. Paths chain through the stack of the readers and are
// rendered only when a record is refused, so valid pages never build strings for them.
class Path {
public:
    Path() = default;

    Path member(Key key) const { return Path(this, key.name(), kNoIndex); }
    Path element(uint32_t index) const { return Path(this, {}, index); }

    std::string text() const {
        std::string out = parent_ ? parent_->text() : std::string();
        if (index_ != kNoIndex) {
            out += '[' + std::to_string(index_) + ']';
        } else if (!name_.empty()) {
            if (!out.empty()) out += '.';
            out += name_;
        }
        return out;
    }

private:
    static constexpr uint32_t kNoIndex = std::numeric_limits<uint32_t>::max();

    Path(const Path* parent, std::string_view name, uint32_t index)
        : parent_(parent), name_(name), index_(index) {}

    const Path* parent_ = nullptr;
    std::string_view name_;
    uint32_t index_ = kNoIndex;
};

// Thrown by the readers and caught by the public validators; a refusal ends the whole record.
struct Refused {
    RecordError error;
};

[[noreturn]] void refuse(const Path& at, std::string message) {
    throw Refused{{at.text(), std::move(message)}};
}

template <typename T, typename Read>
Validated<T> validated(Read read) {
    try {
        return read();
    } catch (Refused& refused) {
        return std::move(refused.error);
    }
}

void requireObject(JsonView value, const Path& at) {
    if (!value.isObject()) refuse(at, "must be an object");
}

// A member the shape requires; null counts as present here, the caller decides about it.
JsonView required(JsonView object, Key key, const Path& at) {
    JsonView value = object.find(key);
    if (value.isAbsent()) refuse(at.member(key), "is required");
    return value;
}

std::string_view readString(JsonView value, const Path& at) {
    if (!value.isString()) refuse(at, "must be a string");
    return value.asString();
}

std::string readUuid(JsonView value, const Path& at) {
    if (!value.isString() || !isUuid(value.asString())) refuse(at, "must be a UUID");
    return std::string(value.asString());
}

std::string readTxid(JsonView value, const Path& at) {
    if (!value.isString() || !isTxid(value.asString())) refuse(at, "must be a txid");
    return std::string(value.asString());
}

std::string readDateTime(JsonView value, const Path& at) {
    if (!value.isString() || !isDateTimeText(value.asString())) refuse(at, "must be a date-time");
    return std::string(value.asString());
}

bool readBool(JsonView value, const Path& at) {
    if (!value.isBool()) refuse(at, "must be a boolean");
    return value.asBool();
}

int64_t readInteger(JsonView value, const Path& at, int64_t min, int64_t max) {
    if (!isSafeInteger(value)) refuse(at, "must be an integer");
    const int64_t v = value.isInt() ? value.asInt() : static_cast<int64_t>(value.asDouble());
    if (v < min || v > max) {
        refuse(at, "must be from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return v;
}

Table readEntity(JsonView value, const Path& at) {
    std::optional<Table> table = value.isString() ? entityFromName(value.asString()) : std::nullopt;
    if (!table) refuse(at, "must be an entity name");
    return *table;
}

template <typename T, typename Read>
std::optional<T> readNullable(JsonView value, const Path& at, Read read) {
    if (value.isNull()) return std::nullopt;
    return read(value, at);
}

// The array under `key`, each element read by `read` with its own path.
template <typename Read>
auto readList(JsonView object, Key key, const Path& root, Read read) {
    JsonView list = required(object, key, root);
    const Path at = root.member(key);
    if (!list.isArray()) refuse(at, "must be an array");
    std::vector<decltype(read(list, at))> out;
    out.reserve(list.size());
    for (uint32_t i = 0; i < list.size(); ++i) out.push_back(read(list.at(i), at.element(i)));
    return out;
}

KeysetPosition readKeyset(JsonView value, const Path& at) {
    requireObject(value, at);
    KeysetPosition position;
    position.txid = readTxid(required(value, key::txid, at), at.member(key::txid));
    position.table = readEntity(required(value, key::t, at), at.member(key::t));
    position.id = readUuid(required(value, key::id, at), at.member(key::id));
    return position;
}

std::optional<std::string> nullableTxid(JsonView value, const Path& at) {
    return readNullable<std::string>(value, at, readTxid);
}

std::optional<KeysetPosition> nullableKeyset(JsonView value, const Path& at) {
    return readNullable<KeysetPosition>(value, at, readKeyset);
}

PushStatus readStatus(JsonView value, const Path& at) {
    if (value.isString()) {
        const std::string_view text = value.asString();
        if (text == "applied") return PushStatus::applied;
        if (text == "duplicate") return PushStatus::duplicate;
        if (text == "rejected") return PushStatus::rejected;
    }
    refuse(at, "must be applied, duplicate or rejected");
}

PushResult readPushResult(JsonView value, const Path& at) {
    requireObject(value, at);
    PushResult result;
    result.mutationId =
        readUuid(required(value, key::mutation_id, at), at.member(key::mutation_id));
    result.status = readStatus(required(value, key::status, at), at.member(key::status));
    if (JsonView code = value.find(key::code); !code.isAbsent()) {
        result.code = code.isString() ? errorCodeFromName(code.asString()) : std::nullopt;
        if (!result.code) refuse(at.member(key::code), "must be an error code");
    }
    if (JsonView message = value.find(key::message); !message.isAbsent()) {
        result.message = std::string(readString(message, at.member(key::message)));
    }
    if (JsonView row = value.find(key::row); !row.isAbsent()) {
        if (!row.isObject() && !row.isNull()) {
            refuse(at.member(key::row), "must be an object or null");
        }
        result.row = Json(row);
    }
    return result;
}

PullChange readPullChange(JsonView value, const Path& at) {
    requireObject(value, at);
    const Table table = readEntity(required(value, key::t, at), at.member(key::t));
    JsonView row = required(value, key::row, at);
    const Path rowPath = at.member(key::row);
    requireObject(row, rowPath);
    JsonView id = row.find(key::id);
    if (!id.isString() && !id.isNumber()) {
        refuse(rowPath.member(key::id), "must be a string or number");
    }
    return {table, Row(Json(row))};
}

}  // namespace

std::string_view errorCodeName(ErrorCode code) {
    return kErrorCodes.at(static_cast<size_t>(code)).name;
}

std::optional<ErrorCode> errorCodeFromName(std::string_view name) {
    for (size_t i = 0; i < kErrorCodes.size(); ++i) {
        if (kErrorCodes[i].name == name) return static_cast<ErrorCode>(i);
    }
    return std::nullopt;
}

std::string_view errorCodeText(ErrorCode code) {
    return kErrorCodes.at(static_cast<size_t>(code)).text;
}

Json KeysetPosition::toJson() const {
    return JsonObjectBuilder()
        .set(key::txid, txid)
        .set(key::t, tableName(table))
        .set(key::id, id)
        .build();
}

Json PushRequest::toJson() const {
    JsonArrayBuilder records;
    for (const Json& mutation : mutations) records.append(mutation);
    return JsonObjectBuilder()
        .set(key::device_id, deviceId)
        .set(key::protocol, Json(protocol))
        .set(key::mutations, records.build())
        .build();
}

Json PullRequest::toJson() const {
    return JsonObjectBuilder()
        .set(key::device_id, deviceId)
        .set(key::workspace_id, workspaceId ? Json::string(*workspaceId) : Json())
        .set(key::cursor, cursor ? Json::string(*cursor) : Json())
        .set(key::after, after ? after->toJson() : Json())
        .set(key::limit, Json(limit))
        .build();
}

Validated<KeysetPosition> validateKeysetPosition(JsonView value) {
    return validated<KeysetPosition>([&] { return readKeyset(value, Path()); });
}

Validated<PushRequest> validatePushRequest(JsonView value) {
    return validated<PushRequest>([&] {
        const Path root;
        requireObject(value, root);
        PushRequest request;
        request.deviceId =
            readUuid(required(value, key::device_id, root), root.member(key::device_id));
        request.protocol = static_cast<int>(
            readInteger(required(value, key::protocol, root), root.member(key::protocol),
                        std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        request.mutations = readList(value, key::mutations, root, [](JsonView m, const Path& at) {
            requireObject(m, at);
            return Json(m);
        });
        if (request.mutations.empty() || request.mutations.size() > kMaxMutationsPerPush) {
            refuse(root.member(key::mutations),
                   "must hold 1 to " + std::to_string(kMaxMutationsPerPush) + " mutations");
        }
        return request;
    });
}

Validated<PullRequest> validatePullRequest(JsonView value) {
    return validated<PullRequest>([&] {
        const Path root;
        requireObject(value, root);
        PullRequest request;
        request.deviceId =
            readUuid(required(value, key::device_id, root), root.member(key::device_id));
        request.workspaceId = readNullable<std::string>(required(value, key::workspace_id, root),
                                                        root.member(key::workspace_id), readUuid);
        request.cursor = nullableTxid(required(value, key::cursor, root), root.member(key::cursor));
        request.after = nullableKeyset(required(value, key::after, root), root.member(key::after));
        if (JsonView limit = value.find(key::limit); !limit.isAbsent()) {
            request.limit =
                static_cast<int>(readInteger(limit, root.member(key::limit), 1, kPullPageSize));
        }
        return request;
    });
}

Validated<PushResponse> validatePushResponse(JsonView value) {
    return validated<PushResponse>([&] {
        const Path root;
        requireObject(value, root);
        PushResponse response;
        response.results = readList(value, key::results, root, readPushResult);
        response.serverTime =
            readDateTime(required(value, key::server_time, root), root.member(key::server_time));
        return response;
    });
}

Validated<PullResponse> validatePullResponse(JsonView value) {
    return validated<PullResponse>([&] {
        const Path root;
        requireObject(value, root);
        PullResponse response;
        response.changes = readList(value, key::changes, root, readPullChange);
        response.hasMore =
            readBool(required(value, key::has_more, root), root.member(key::has_more));
        const Path nextAfterPath = root.member(key::next_after);
        response.nextAfter = nullableKeyset(required(value, key::next_after, root), nextAfterPath);
        // Without a position the next page of the pass could not be asked for.
        if (response.hasMore && !response.nextAfter) {
            refuse(nextAfterPath, "is required when has_more is true");
        }
        response.roundXmin =
            readTxid(required(value, key::round_xmin, root), root.member(key::round_xmin));
        response.serverTime =
            readDateTime(required(value, key::server_time, root), root.member(key::server_time));
        response.epoch = readInteger(required(value, key::epoch, root), root.member(key::epoch), 0,
                                     kMaxSafeInteger);
        response.purgeHorizon = nullableTxid(required(value, key::purge_horizon, root),
                                             root.member(key::purge_horizon));
        return response;
    });
}

std::optional<ErrorBody> readErrorBody(JsonView value) {
    if (!value.isObject()) return std::nullopt;
    ErrorBody body;
    if (auto code = stringMember(value, key::code)) body.code = errorCodeFromName(*code);
    if (auto title = stringMember(value, key::title)) body.title = std::string(*title);
    if (auto detail = stringMember(value, key::detail)) body.detail = std::string(*detail);
    return body;
}

}  // namespace orvanta::contracts
