/*
 * Judges a time entry against its workspace's settings and answers the first refusal found, or
 * nothing. entryReadOnly asks whether the stored row may be touched at all, from its approval
 * status and the bound that lockedBefore computes. checkSavedEntry takes the row as it would be
 * after the write and tests start, end, then required fields. Nothing is kept between calls:
 * settings, zone, role and clock arrive in the EntryWriteContext.
 */
#include "contracts/entry_rules.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include "contracts/datetime.h"
#include "contracts/known_keys.h"

namespace orvanta::contracts {

namespace {

const Key kMode = Key::intern("mode");
const Key kDate = Key::intern("date");
const Key kDays = Key::intern("days");
const Key kManagersBypass = Key::intern("managers_bypass");
const Key kRequiredFields = Key::intern("required_fields");
const Key kLock = Key::intern("lock");
const Key kTimers = Key::intern("timers");
const Key kAllowFuture = Key::intern("allow_future");
const Key kProject = Key::intern("project");
const Key kTask = Key::intern("task");
const Key kDescription = Key::intern("description");
const Key kTags = Key::intern("tags");

// The first instant the lock no longer covers; nothing when the workspace has no lock.
std::optional<int64_t> lockedBefore(JsonView lock, const EntryWriteContext& context) {
    const std::string_view mode = lock[kMode].asString();
    if (mode == "before_date") {
        const QDate date = QDate::fromString(
            QString::fromUtf8(lock[kDate].asString().data(),
                              static_cast<qsizetype>(lock[kDate].asString().size())),
            Qt::ISODate);
        if (!date.isValid()) return std::nullopt;
        // The date means midnight in the workspace's zone, so the bound is the same instant for
        // writers in other zones. An unknown zone name falls back to UTC instead of lifting the
        // lock.
        QTimeZone zone(
            QByteArray(context.timeZone.data(), static_cast<qsizetype>(context.timeZone.size())));
        if (!zone.isValid()) zone = QTimeZone::utc();
        return QDateTime(date, QTime(0, 0), zone).toMSecsSinceEpoch();
    }
    // This bound slides with the clock: 7 days put it at nowMs - 604,800,000. Zero, negative or
    // non-integer days mean no lock.
    if (mode == "older_than_days" && lock[kDays].isInt() && lock[kDays].asInt() > 0) {
        return context.nowMs - lock[kDays].asInt() * 86'400'000;
    }
    return std::nullopt;
}

// Blanks do not satisfy a required description, and a value that is not a string counts as empty
// too.
bool isEmptyText(JsonView value) {
    if (!value.isString()) return true;
    for (char c : value.asString()) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

}  // namespace

std::string_view entryRefusalName(EntryRefusalReason reason) {
    switch (reason) {
        case EntryRefusalReason::locked:
            return "locked";
        case EntryRefusalReason::under_approval:
            return "under_approval";
        case EntryRefusalReason::required_field:
            return "required";
        case EntryRefusalReason::end_before_start:
            return "end_before_start";
        case EntryRefusalReason::future_start:
            return "future_start";
    }
    return "invalid";
}

// A refusal of the whole entry has no field and takes the table's name instead, as in
// "time_entries: locked".
std::string entryRefusalText(const EntryRefusal& refusal) {
    const std::string field = refusal.field.empty() ? std::string("time_entries") : refusal.field;
    return field + ": " + std::string(entryRefusalName(refusal.reason));
}

std::optional<EntryRefusal> entryReadOnly(JsonView row, const EntryWriteContext& context) {
    const std::string_view approval = row[key::approval_status].asString();
    if (approval == "approved" || approval == "pending") {
        return EntryRefusal{EntryRefusalReason::under_approval, {}};
    }
    JsonView lock = context.settings[kLock];
    // The bypass lifts the lock alone: the approval test has already returned, so a manager is
    // also refused an approved or pending entry.
    if (context.manager && lock[kManagersBypass].asBool(false)) return std::nullopt;
    const auto start = parseDateTime(row[key::start_at].asString());
    const auto before = lockedBefore(lock, context);
    if (start && before && *start < *before) return EntryRefusal{EntryRefusalReason::locked, {}};
    return std::nullopt;
}

std::optional<EntryRefusal> checkSavedEntry(JsonView row, const EntryWriteContext& context) {
    const auto start = parseDateTime(row[key::start_at].asString());
    // A start 60,000 ms ahead passes; 60,001 ms ahead is refused.
    if (start && *start > context.nowMs + kFutureStartGraceMs &&
        !context.settings[kTimers][kAllowFuture].asBool(false)) {
        return EntryRefusal{EntryRefusalReason::future_start, "start_at"};
    }
    if (row[key::end_at].isNull()) return std::nullopt;
    const auto end = parseDateTime(row[key::end_at].asString());
    // An end equal to the start is refused here, while entryNeedsFixing does not flag such a row:
    // this rule judges a write, that one a stored entry.
    if (start && end && *end <= *start) {
        return EntryRefusal{EntryRefusalReason::end_before_start, "end_at"};
    }
    // Breaks are time away, not work: they carry no project, task or tags.
    if (row[key::type].asString() == "break") return std::nullopt;
    JsonView required = context.settings[kRequiredFields];
    const struct {
        Key setting;
        Key column;
        bool empty;
    } fields[] = {
        {kProject, key::project_id, !row[key::project_id].isString()},
        {kTask, key::task_id, !row[key::task_id].isString()},
        {kDescription, key::description, isEmptyText(row[key::description])},
        {kTags, key::tag_ids, row[key::tag_ids].size() == 0},
    };
    // Array order decides which field is named: with project and tags both required and empty, the
    // refusal says project_id.
    for (const auto& f : fields) {
        if (required[f.setting].asBool(false) && f.empty) {
            return EntryRefusal{EntryRefusalReason::required_field, std::string(f.column.name())};
        }
    }
    return std::nullopt;
}

bool entryNeedsFixing(JsonView row) {
    if (row[key::end_at].isNull()) return false;
    const auto start = parseDateTime(row[key::start_at].asString());
    const auto end = parseDateTime(row[key::end_at].asString());
    return start && end && *end < *start;
}

}  // namespace orvanta::contracts
