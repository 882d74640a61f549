// Feeds JSON inputs to the sync record validators and the JSON writer. Accepted records must
// keep their invariants and survive a write and a second validation unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/json.h"
#include "contracts/known_keys.h"
#include "contracts/sync_protocol.h"
#include "contracts/value_types.h"
#include "fuzz_check.h"

using namespace orvanta::contracts;

namespace {

template <typename T>
const T* accepted(const Validated<T>& result) {
    return std::get_if<T>(&result);
}

// What the writer writes, the parser reads back to an equal value (numbers compare by value, so
// -0 written as "-0" may come back as the integer 0).
void checkText(const Json& value) {
    const std::optional<Json> back = tryParseJson(toJsonText(value));
    FUZZ_CHECK(back && back->view() == value.view());
}

void checkPush(JsonView value) {
    const auto result = validatePushResponse(value);
    const PushResponse* response = accepted(result);
    if (!response) {
        FUZZ_CHECK(!std::get<RecordError>(result).message.empty());
        return;
    }
    FUZZ_CHECK(isDateTimeText(response->serverTime));
    for (const PushResult& r : response->results) {
        FUZZ_CHECK(isUuid(r.mutationId));
        if (r.row) FUZZ_CHECK(r.row->isObject() || r.row->isNull());
        if (r.code) FUZZ_CHECK(errorCodeFromName(errorCodeName(*r.code)) == r.code);
    }
}

// A page is read from its text: one it accepts is valid JSON as a whole, and each change's row
// is the row that change holds there, kept with its own text.
void checkPull(std::string_view text, const std::optional<Json>& parsed) {
    const auto result = validatePullResponse(SharedText::of(std::string(text)));
    const PullResponse* page = accepted(result);
    if (!page) return;
    FUZZ_CHECK(parsed.has_value());
    const JsonView changes = parsed->view().find(key::changes);
    FUZZ_CHECK(changes.size() == page->changes.size());
    FUZZ_CHECK(!page->hasMore || page->nextAfter);
    FUZZ_CHECK(isTxid(page->roundXmin) && page->epoch >= 0);
    for (uint32_t i = 0; i < page->changes.size(); ++i) {
        const PullChange& change = page->changes[i];
        FUZZ_CHECK(isReplicated(change.table));
        FUZZ_CHECK(change.row.view().isObject() && change.row.has(key::id));
        FUZZ_CHECK(change.row.view() == changes.at(i).find(key::row));
        const std::optional<Json> own = tryParseJson(change.text.text);
        FUZZ_CHECK(own && own->view() == change.row.view());
    }
    if (page->nextAfter) {
        const auto again = validateKeysetPosition(page->nextAfter->toJson());
        FUZZ_CHECK(accepted(again) && *accepted(again) == *page->nextAfter);
    }
}

void checkRequests(JsonView value) {
    if (const auto pull = validatePullRequest(value); const PullRequest* request = accepted(pull)) {
        const auto again = validatePullRequest(request->toJson());
        const PullRequest* back = accepted(again);
        FUZZ_CHECK(back && back->deviceId == request->deviceId &&
                   back->workspaceId == request->workspaceId && back->cursor == request->cursor &&
                   back->after == request->after && back->limit == request->limit);
    }
    if (const auto push = validatePushRequest(value); const PushRequest* request = accepted(push)) {
        const auto again = validatePushRequest(request->toJson());
        const PushRequest* back = accepted(again);
        FUZZ_CHECK(back && back->deviceId == request->deviceId &&
                   back->protocol == request->protocol &&
                   back->mutations.size() == request->mutations.size());
    }
    if (const auto body = readErrorBody(value)) FUZZ_CHECK(value.isObject());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Json> parsed = tryParseJson(text);
    checkPull(text, parsed);
    if (!parsed) return 0;
    checkText(*parsed);
    checkPush(*parsed);
    checkRequests(*parsed);
    return 0;
}
