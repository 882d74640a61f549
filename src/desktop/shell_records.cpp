#include "desktop/shell_records.h"

#include <array>
#include <cmath>
#include <limits>

#include "contracts/known_keys.h"

namespace orvanta::desktop {

namespace {

using contracts::Json;
using contracts::JsonObjectBuilder;
using contracts::JsonView;
using contracts::Key;
namespace key = contracts::key;

constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

struct LabelField {
    Key key;
    QString Labels::*text;
};

// In the record's order.
const std::array<LabelField, 7> kLabelFields = {{
    {key::start, &Labels::start},
    {key::stop, &Labels::stop},
    {key::show, &Labels::show},
    {key::web, &Labels::web},
    {key::autostart, &Labels::autostart},
    {key::quit, &Labels::quit},
    {key::noDescription, &Labels::noDescription},
}};

// Where a refused value sits: the command, its argument and, inside a record, the field.
struct Place {
    std::string_view command;
    Key argument;
    std::optional<Key> field;

    Place at(Key member) const { return {command, argument, member}; }

    ArgumentError refuse(std::string_view problem) const {
        std::string text =
            std::string(command) + ": argument `" + std::string(argument.name()) + "`";
        if (field) text += ", field `" + std::string(field->name()) + "`";
        return {text + " " + std::string(problem)};
    }
};

// Refusals travel as exceptions inside this file only; the readers answer with a value.
struct Refused {
    ArgumentError error;
};

template <typename T, typename Read>
CheckedArguments<T> checked(Read read) {
    try {
        return read();
    } catch (Refused& refused) {
        return std::move(refused.error);
    }
}

[[noreturn]] void refuse(const Place& place, std::string_view problem) {
    throw Refused{place.refuse(problem)};
}

// JSON has one number type: a whole number written as 1e3 or 1.0 is an integer too.
int64_t readInt64(JsonView value, const Place& place) {
    if (value.isInt()) return value.asInt();
    if (!value.isDouble()) refuse(place, "must be an integer");
    const double number = value.asDouble();
    if (std::trunc(number) != number) refuse(place, "must be a whole number");
    if (number < -kTwoPow63 || number >= kTwoPow63) {
        refuse(place, "is outside the signed 64-bit range");
    }
    return static_cast<int64_t>(number);
}

// Integers beyond the signed range arrive as the nearest double, and 2^64 - 1 rounds up to
// 2^64, so that double stands for the largest value.
uint64_t readUint64(JsonView value, const Place& place) {
    if (value.isInt()) {
        if (value.asInt() < 0) refuse(place, "must not be negative");
        return static_cast<uint64_t>(value.asInt());
    }
    if (!value.isDouble()) refuse(place, "must be an integer");
    const double number = value.asDouble();
    if (std::trunc(number) != number) refuse(place, "must be a whole number");
    if (number < 0) refuse(place, "must not be negative");
    if (number > kTwoPow64) refuse(place, "is outside the unsigned 64-bit range");
    if (number == kTwoPow64) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(number);
}

QString readText(JsonView value, const Place& place) {
    if (!value.isString()) refuse(place, "must be a text");
    const std::string_view text = value.asString();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The record's member at `place`, read by `read`; a missing member is refused.
template <typename Read>
auto readMember(JsonView record, const Place& place, Read read) {
    JsonView value = record.find(*place.field);
    if (value.isAbsent()) refuse(place, "is missing");
    return read(value, place);
}

void requireObject(JsonView arguments, std::string_view command) {
    if (!arguments.isObject()) {
        throw Refused{{std::string(command) + ": the arguments must be an object"}};
    }
}

Json jsonText(const QString& value) {
    return Json::string(value.toStdString());
}

}  // namespace

CheckedArguments<std::optional<Timer>> readSetTimerArguments(JsonView arguments) {
    return checked<std::optional<Timer>>([&]() -> std::optional<Timer> {
        requireObject(arguments, "set_timer");
        const Place place{"set_timer", key::timer, std::nullopt};
        const JsonView record = arguments.find(key::timer);
        if (record.isNull()) return std::nullopt;  // also when absent
        if (!record.isObject()) refuse(place, "must be an object or null");
        Timer timer;
        timer.startMs = readMember(record, place.at(key::startMs), readInt64);
        timer.description = readMember(record, place.at(key::description), readText);
        timer.offsetMs = readMember(record, place.at(key::offsetMs), readInt64);
        return timer;
    });
}

CheckedArguments<Labels> readSetLabelsArguments(JsonView arguments) {
    return checked<Labels>([&] {
        requireObject(arguments, "set_labels");
        const Place place{"set_labels", key::labels, std::nullopt};
        const JsonView record = arguments.find(key::labels);
        if (record.isAbsent()) refuse(place, "is missing");
        if (!record.isObject()) refuse(place, "must be an object");
        Labels labels;
        for (const LabelField& field : kLabelFields) {
            labels.*field.text = readMember(record, place.at(field.key), readText);
        }
        return labels;
    });
}

CheckedArguments<uint64_t> readSetIdleThresholdArguments(JsonView arguments) {
    return checked<uint64_t>([&] {
        requireObject(arguments, "set_idle_threshold");
        const Place place{"set_idle_threshold", key::seconds, std::nullopt};
        const JsonView seconds = arguments.find(key::seconds);
        if (seconds.isAbsent()) refuse(place, "is missing");
        return readUint64(seconds, place);
    });
}

Json setTimerArguments(const std::optional<Timer>& timer) {
    if (!timer) return JsonObjectBuilder().set(key::timer, Json()).build();
    const Json record = JsonObjectBuilder()
                            .set(key::startMs, Json(timer->startMs))
                            .set(key::description, jsonText(timer->description))
                            .set(key::offsetMs, Json(timer->offsetMs))
                            .build();
    return JsonObjectBuilder().set(key::timer, record).build();
}

Json setLabelsArguments(const Labels& labels) {
    JsonObjectBuilder record;
    for (const LabelField& field : kLabelFields)
        record.set(field.key, jsonText(labels.*field.text));
    return JsonObjectBuilder().set(key::labels, record.build()).build();
}

Json setIdleThresholdArguments(uint64_t seconds) {
    const Json value = seconds <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                           ? Json(static_cast<int64_t>(seconds))
                           : Json(static_cast<double>(seconds));
    return JsonObjectBuilder().set(key::seconds, value).build();
}

}  // namespace orvanta::desktop
