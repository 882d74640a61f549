#include "contracts/record_reader.h"

#include <cmath>
#include <limits>

#include "contracts/value_types.h"

namespace orvanta::contracts {

namespace {

constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// A number the parser kept as a double (a fraction, an exponent, or beyond the signed range),
// refused unless it is whole.
double wholeDouble(JsonView value, const RecordPath& at) {
    if (!value.isDouble()) refuse(at, "must be an integer");
    const double number = value.asDouble();
    if (std::trunc(number) != number) refuse(at, "must be a whole number");
    return number;
}

}  // namespace

std::string RecordPath::text() const {
    std::string out = parent_ ? parent_->text() : std::string();
    if (index_ != kNoIndex) {
        out += '[' + std::to_string(index_) + ']';
    } else if (!name_.empty()) {
        if (!out.empty()) out += '.';
        out += name_;
    }
    return out;
}

void refuse(const RecordPath& at, std::string message) {
    throw RecordRefused{{at.text(), std::move(message)}};
}

void requireObject(JsonView value, const RecordPath& at) {
    if (!value.isObject()) refuse(at, "must be an object");
}

void requireObjectOrNull(JsonView value, const RecordPath& at) {
    if (!value.isObject() && !value.isNull()) refuse(at, "must be an object or null");
}

JsonView required(JsonView value, const RecordPath& at) {
    if (value.isAbsent()) refuse(at, "is missing");
    return value;
}

JsonView required(JsonView object, Key key, const RecordPath& at) {
    return required(object.find(key), at.member(key));
}

void checkMember(JsonView object, Key key, const RecordPath& at, bool (*fits)(JsonView),
                 std::string_view expectation) {
    if (!fits(object.find(key))) refuse(at.member(key), "must be " + std::string(expectation));
}

std::string_view readString(JsonView value, const RecordPath& at) {
    if (!value.isString()) refuse(at, "must be a text");
    return value.asString();
}

bool readBool(JsonView value, const RecordPath& at) {
    if (!value.isBool()) refuse(at, "must be a boolean");
    return value.asBool();
}

std::string readUuid(JsonView value, const RecordPath& at) {
    if (!value.isString() || !isUuid(value.asString())) refuse(at, "must be a UUID");
    return std::string(value.asString());
}

std::string readTxid(JsonView value, const RecordPath& at) {
    if (!value.isString() || !isTxid(value.asString())) refuse(at, "must be a txid");
    return std::string(value.asString());
}

std::string readDateTime(JsonView value, const RecordPath& at) {
    if (!value.isString() || !isDateTimeText(value.asString())) refuse(at, "must be a date-time");
    return std::string(value.asString());
}

int64_t readInt64(JsonView value, const RecordPath& at) {
    if (value.isInt()) return value.asInt();
    const double number = wholeDouble(value, at);
    if (number < -kTwoPow63 || number >= kTwoPow63) {
        refuse(at, "is outside the signed 64-bit range");
    }
    return static_cast<int64_t>(number);
}

// Integers beyond the signed range arrive as the nearest double, and 2^64 - 1 rounds up to
// 2^64, so that double stands for the largest value.
uint64_t readUint64(JsonView value, const RecordPath& at) {
    if (value.isInt()) {
        if (value.asInt() < 0) refuse(at, "must not be negative");
        return static_cast<uint64_t>(value.asInt());
    }
    const double number = wholeDouble(value, at);
    if (number < 0) refuse(at, "must not be negative");
    if (number > kTwoPow64) refuse(at, "is outside the unsigned 64-bit range");
    if (number == kTwoPow64) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(number);
}

int64_t readInteger(JsonView value, const RecordPath& at, int64_t min, int64_t max) {
    const int64_t v = readInt64(value, at);
    if (v < min || v > max) {
        refuse(at, "must be from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return v;
}

}  // namespace orvanta::contracts
