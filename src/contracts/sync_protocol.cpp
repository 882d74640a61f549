#include "contracts/sync_protocol.h"

#include <array>
#include <limits>
#include <span>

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

Table readEntity(JsonView value, const RecordPath& at) {
    std::optional<Table> table = value.isString() ? entityFromName(value.asString()) : std::nullopt;
    if (!table) refuse(at, "must be an entity name");
    return *table;
}

KeysetPosition readKeyset(JsonView value, const RecordPath& at) {
    requireObject(value, at);
    KeysetPosition position;
    position.txid = readMember(value, key::txid, at, readTxid);
    position.table = readMember(value, key::t, at, readEntity);
    position.id = readMember(value, key::id, at, readUuid);
    return position;
}

std::optional<std::string> nullableTxid(JsonView value, const RecordPath& at) {
    return readNullable<std::string>(value, at, readTxid);
}

std::optional<KeysetPosition> nullableKeyset(JsonView value, const RecordPath& at) {
    return readNullable<KeysetPosition>(value, at, readKeyset);
}

PushStatus readStatus(JsonView value, const RecordPath& at) {
    if (value.isString()) {
        const std::string_view text = value.asString();
        if (text == "applied") return PushStatus::applied;
        if (text == "duplicate") return PushStatus::duplicate;
        if (text == "rejected") return PushStatus::rejected;
    }
    refuse(at, "must be applied, duplicate or rejected");
}

PushResult readPushResult(JsonView value, const RecordPath& at) {
    requireObject(value, at);
    PushResult result;
    result.mutationId = readMember(value, key::mutation_id, at, readUuid);
    result.status = readMember(value, key::status, at, readStatus);
    if (JsonView code = value.find(key::code); !code.isAbsent()) {
        result.code = code.isString() ? errorCodeFromName(code.asString()) : std::nullopt;
        if (!result.code) refuse(at.member(key::code), "must be an error code");
    }
    if (JsonView message = value.find(key::message); !message.isAbsent()) {
        result.message = std::string(readString(message, at.member(key::message)));
    }
    if (JsonView row = value.find(key::row); !row.isAbsent()) {
        requireObjectOrNull(row, at.member(key::row));
        result.row = Json(row);
    }
    return result;
}

// The rows of a pull page, taken out of its text: each change whose row is an object has "{}"
// in the page's rest, and the next of these texts is its row.
constexpr Key kRowPath[] = {key::changes, key::row};

PullChange readPullChange(JsonView value, const RecordPath& at, const SharedText& page,
                          std::span<const std::string_view>& rowTexts) {
    requireObject(value, at);
    const Table table = readMember(value, key::t, at, readEntity);
    const RecordPath rowPath = at.member(key::row);
    requireObject(required(value.find(key::row), rowPath), rowPath);
    // Every object here was taken out of the text; a count that does not add up is refused.
    if (rowTexts.empty()) refuse(rowPath, "must be an object");
    const std::string_view text = rowTexts.front();
    rowTexts = rowTexts.subspan(1);
    const std::optional<Json> row = tryParseJson(text);
    if (!row) refuse(rowPath, "must be valid JSON");
    JsonView id = row->find(key::id);
    if (!id.isString() && !id.isNumber()) {
        refuse(rowPath.member(key::id), "must be a string or number");
    }
    return {table, Row(*row), SharedText{page.owner, text}};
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
    return readRecord<KeysetPosition>([&] { return readKeyset(value, RecordPath()); });
}

Validated<PushRequest> validatePushRequest(JsonView value) {
    return readRecord<PushRequest>([&] {
        const RecordPath root;
        requireObject(value, root);
        PushRequest request;
        request.deviceId = readMember(value, key::device_id, root, readUuid);
        request.protocol = static_cast<int>(
            readInteger(required(value, key::protocol, root), root.member(key::protocol),
                        std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        request.mutations =
            readList(value, key::mutations, root, [](JsonView m, const RecordPath& at) {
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
    return readRecord<PullRequest>([&] {
        const RecordPath root;
        requireObject(value, root);
        PullRequest request;
        request.deviceId = readMember(value, key::device_id, root, readUuid);
        request.workspaceId =
            readMember(value, key::workspace_id, root, [](JsonView v, const RecordPath& at) {
                return readNullable<std::string>(v, at, readUuid);
            });
        request.cursor = readMember(value, key::cursor, root, nullableTxid);
        request.after = readMember(value, key::after, root, nullableKeyset);
        if (JsonView limit = value.find(key::limit); !limit.isAbsent()) {
            request.limit =
                static_cast<int>(readInteger(limit, root.member(key::limit), 1, kPullPageSize));
        }
        return request;
    });
}

Validated<PushResponse> validatePushResponse(JsonView value) {
    return readRecord<PushResponse>([&] {
        const RecordPath root;
        requireObject(value, root);
        PushResponse response;
        response.results = readList(value, key::results, root, readPushResult);
        response.serverTime = readMember(value, key::server_time, root, readDateTime);
        return response;
    });
}

Validated<PullResponse> validatePullResponse(SharedText page) {
    Validated<PullPageFrame> frame = readPullFrame(std::move(page));
    if (auto* error = std::get_if<RecordError>(&frame)) return std::move(*error);
    return readPullRows(std::move(std::get<PullPageFrame>(frame)));
}

Validated<PullPageFrame> readPullFrame(SharedText page) {
    PullPageFrame frame;
    try {
        frame.rows = takeObjects(page.text, kRowPath);
    } catch (const JsonParseError&) {
        return RecordError{{}, "must be valid JSON"};
    }
    std::optional<Json> rest = tryParseJson(frame.rows.rest);
    if (!rest) return RecordError{{}, "must be valid JSON"};
    frame.rest = std::move(*rest);
    frame.page = std::move(page);
    return readRecord<PullPageFrame>([&] {
        const JsonView value = frame.rest;
        const RecordPath root;
        requireObject(value, root);
        PullResponse& response = frame.response;
        response.hasMore = readMember(value, key::has_more, root, readBool);
        response.nextAfter = readMember(value, key::next_after, root, nullableKeyset);
        // Without a position the next page of the pass could not be asked for.
        if (response.hasMore && !response.nextAfter) {
            refuse(root.member(key::next_after), "is required when has_more is true");
        }
        response.roundXmin = readMember(value, key::round_xmin, root, readTxid);
        response.serverTime = readMember(value, key::server_time, root, readDateTime);
        response.epoch = readInteger(required(value, key::epoch, root), root.member(key::epoch), 0,
                                     kMaxSafeInteger);
        response.purgeHorizon = readMember(value, key::purge_horizon, root, nullableTxid);
        return std::move(frame);
    });
}

Validated<PullResponse> readPullRows(PullPageFrame frame) {
    return readRecord<PullResponse>([&] {
        std::span<const std::string_view> rowTexts = frame.rows.taken;
        frame.response.changes = readList(
            frame.rest, key::changes, RecordPath(), [&](JsonView change, const RecordPath& at) {
                return readPullChange(change, at, frame.page, rowTexts);
            });
        return std::move(frame.response);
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
