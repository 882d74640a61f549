#pragma once

// The one reader of records from outside: protocol answers, bridge arguments, stored records.
// A reader walks the record and hands each value the path where it sits. The first value that
// does not fit refuses the whole record; `readRecord` turns that refusal into a `RecordError`
// naming the value ("results[2].status") and the reason ("must be a UUID").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/json.h"

namespace orvanta::contracts {

// Why a record was refused: the path of the offending value (empty for the record itself) and
// the reason.
struct RecordError {
    std::string field;
    std::string message;
    std::string text() const { return field.empty() ? message : field + ": " + message; }
};

template <typename T>
using Validated = std::variant<T, RecordError>;

// Where a value sits in its record. A path points to its parent, so paths chain through the
// readers' stack and live no longer than their parents; they are rendered only on refusal, so a
// record that fits builds no strings for them.
class RecordPath {
public:
    RecordPath() = default;

    RecordPath member(Key key) const { return RecordPath(this, key.name(), kNoIndex); }
    RecordPath element(uint32_t index) const { return RecordPath(this, {}, index); }

    // "changes[0].row.id"; empty for the record itself.
    std::string text() const;

private:
    static constexpr uint32_t kNoIndex = UINT32_MAX;

    RecordPath(const RecordPath* parent, std::string_view name, uint32_t index)
        : parent_(parent), name_(name), index_(index) {}

    const RecordPath* parent_ = nullptr;
    std::string_view name_;
    uint32_t index_ = kNoIndex;
};

// Thrown by `refuse`; `readRecord` and `checkRecord` catch it, so it never leaves a reader.
struct RecordRefused {
    RecordError error;
};

[[noreturn]] void refuse(const RecordPath& at, std::string message);

// The record that `read` returns, or the refusal that stopped it.
template <typename T, typename Read>
Validated<T> readRecord(Read read) {
    try {
        return read();
    } catch (RecordRefused& refused) {
        return std::move(refused.error);
    }
}

// The refusal that stopped `check`, or nothing when the record fits.
template <typename Check>
std::optional<RecordError> checkRecord(Check check) {
    try {
        check();
    } catch (RecordRefused& refused) {
        return std::move(refused.error);
    }
    return std::nullopt;
}

void requireObject(JsonView value, const RecordPath& at);
// An absent value counts as null here.
void requireObjectOrNull(JsonView value, const RecordPath& at);

// A value the shape requires; null counts as present, the caller decides about it.
JsonView required(JsonView value, const RecordPath& at);
JsonView required(JsonView object, Key key, const RecordPath& at);

// Refuses the member under `key` (absent included) unless it `fits`: "must be " + expectation.
void checkMember(JsonView object, Key key, const RecordPath& at, bool (*fits)(JsonView),
                 std::string_view expectation);

// The required member under `key`, read by `read` at its own path.
template <typename Read>
auto readMember(JsonView object, Key key, const RecordPath& at, Read read) {
    return read(required(object, key, at), at.member(key));
}

// Nothing for null, otherwise the value read by `read`.
template <typename T, typename Read>
std::optional<T> readNullable(JsonView value, const RecordPath& at, Read read) {
    if (value.isNull()) return std::nullopt;
    return read(value, at);
}

// The required array under `key`, each element read by `read` at its own path.
template <typename Read>
auto readList(JsonView object, Key key, const RecordPath& at, Read read) {
    const RecordPath listPath = at.member(key);
    JsonView list = required(object.find(key), listPath);
    if (!list.isArray()) refuse(listPath, "must be an array");
    std::vector<decltype(read(list, listPath))> out;
    out.reserve(list.size());
    for (uint32_t i = 0; i < list.size(); ++i) {
        out.push_back(read(list.at(i), listPath.element(i)));
    }
    return out;
}

std::string_view readString(JsonView value, const RecordPath& at);
bool readBool(JsonView value, const RecordPath& at);
std::string readUuid(JsonView value, const RecordPath& at);
std::string readTxid(JsonView value, const RecordPath& at);
std::string readDateTime(JsonView value, const RecordPath& at);
// Whole numbers; JSON has one number type, so 1e3 and 2.0 count too.
int64_t readInt64(JsonView value, const RecordPath& at);
uint64_t readUint64(JsonView value, const RecordPath& at);
int64_t readInteger(JsonView value, const RecordPath& at, int64_t min, int64_t max);

}  // namespace orvanta::contracts
