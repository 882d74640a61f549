#include "desktop/shell_records.h"

#include <array>
#include <limits>
#include <utility>

#include "contracts/known_keys.h"
#include "contracts/record_reader.h"

namespace orvanta::desktop {

namespace {

using contracts::Json;
using contracts::JsonObjectBuilder;
using contracts::JsonView;
using contracts::Key;
using contracts::RecordError;
using contracts::RecordPath;
namespace key = contracts::key;

struct LabelField {
    Key key;
    QString Labels::*text;
};

// In the record's order.
const std::array<LabelField, 8> kLabelFields = {{
    {key::start, &Labels::start},
    {key::stop, &Labels::stop},
    {key::show, &Labels::show},
    {key::web, &Labels::web},
    {key::autostart, &Labels::autostart},
    {key::quit, &Labels::quit},
    {key::noDescription, &Labels::noDescription},
    {key::shortcutsUnavailable, &Labels::shortcutsUnavailable},
}};

// The command's `argument`, read by `read` from a path rooted at the argument's value, so a
// refusal's path is the field inside the argument's record, if any.
template <typename T, typename Read>
CheckedArguments<T> readArgument(JsonView arguments, std::string_view command, Key argument,
                                 Read read) {
    if (!arguments.isObject()) {
        return ArgumentError{std::string(command) + ": the arguments must be an object"};
    }
    contracts::Validated<T> value =
        contracts::readRecord<T>([&] { return read(arguments.find(argument), RecordPath()); });
    const auto* error = std::get_if<RecordError>(&value);
    if (!error) return std::get<T>(std::move(value));
    std::string text = std::string(command) + ": argument `" + std::string(argument.name()) + "`";
    if (!error->field.empty()) text += ", field `" + error->field + "`";
    return ArgumentError{text + " " + error->message};
}

QString readText(JsonView value, const RecordPath& at) {
    const std::string_view text = contracts::readString(value, at);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<Timer> readTimer(JsonView value, const RecordPath& at) {
    contracts::requireObjectOrNull(value, at);
    if (value.isNull()) return std::nullopt;  // also when absent
    Timer timer;
    timer.startMs = contracts::readMember(value, key::startMs, at, contracts::readInt64);
    timer.description = contracts::readMember(value, key::description, at, readText);
    timer.offsetMs = contracts::readMember(value, key::offsetMs, at, contracts::readInt64);
    return timer;
}

Labels readLabels(JsonView value, const RecordPath& at) {
    contracts::requireObject(contracts::required(value, at), at);
    Labels labels;
    for (const LabelField& field : kLabelFields) {
        labels.*field.text = contracts::readMember(value, field.key, at, readText);
    }
    return labels;
}

uint64_t readSeconds(JsonView value, const RecordPath& at) {
    return contracts::readUint64(contracts::required(value, at), at);
}

Json jsonText(const QString& value) {
    return Json::string(value.toStdString());
}

}  // namespace

CheckedArguments<std::optional<Timer>> readSetTimerArguments(JsonView arguments) {
    return readArgument<std::optional<Timer>>(arguments, "set_timer", key::timer, readTimer);
}

CheckedArguments<Labels> readSetLabelsArguments(JsonView arguments) {
    return readArgument<Labels>(arguments, "set_labels", key::labels, readLabels);
}

CheckedArguments<uint64_t> readSetIdleThresholdArguments(JsonView arguments) {
    return readArgument<uint64_t>(arguments, "set_idle_threshold", key::seconds, readSeconds);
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
