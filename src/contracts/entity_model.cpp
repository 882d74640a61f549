/*
 * Holds the columns of each table as constant data and checks JSON rows against them.
 * ColumnType::check tests a value's outer shape, then goes into lists and nested records, and
 * answers the first failure as a phrase, or nothing when the value fits; the levels above put
 * their names in front of it. The registry, built at the first call of tableSchema, joins the
 * columns to the lists of what may be read, created and updated, and the row functions decide from
 * it. It is indexed by enum value, so the table names and the registry must both follow the order
 * of Table.
 */
#include "contracts/entity_model.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <type_traits>

#include "contracts/datetime.h"
#include "contracts/known_keys.h"
#include "contracts/value_types.h"

namespace orvanta::contracts {

namespace {

using Kind = ColumnType::Kind;
using Reason = std::optional<std::string>;

// ---- Enumeration values -------------------------------------------------------------------

constexpr std::string_view kEntryType[] = {"regular", "break"};
// Matched whole and case-sensitively by fits. The order matters to no check, but describe lists
// the values in it when one is refused.
constexpr std::string_view kEntrySource[] = {"web", "android", "ios",    "extension", "desktop",
                                             "api", "kiosk",   "import", "idle"};
constexpr std::string_view kEndSource[] = {"stop", "auto", "edit"};
constexpr std::string_view kApprovalStatus[] = {"none", "pending", "approved", "rejected"};
constexpr std::string_view kRole[] = {"owner", "admin", "manager", "member"};
constexpr std::string_view kMembershipStatus[] = {"invited", "active", "deactivated"};
constexpr std::string_view kDevicePlatform[] = {"android", "ios", "web", "extension", "desktop"};
constexpr std::string_view kDateFormat[] = {"YYYY-MM-DD", "DD.MM.YYYY", "DD/MM/YYYY", "MM/DD/YYYY",
                                            "DD-MM-YYYY"};
constexpr std::string_view kTimeFormat[] = {"24h", "12h"};
constexpr std::string_view kTheme[] = {"system", "light", "dark"};
constexpr std::string_view kDurationFormat[] = {"hh:mm", "hh:mm:ss", "decimal"};
// Numbers, while Kind::enumeration compares text, so checkRoundingMinutes looks them up instead. 7
// is refused although it lies between 1 and 60.
constexpr int64_t kRoundingMinutes[] = {1, 5, 6, 10, 12, 15, 30, 60};
constexpr std::string_view kRoundingMode[] = {"nearest", "up", "down"};
constexpr std::string_view kCreationRight[] = {"everyone", "admins"};
constexpr std::string_view kNotificationType[] = {
    "timer_auto_stopped", "timer_running_long", "reminder_track",   "approval_requested",
    "approval_decided",   "time_off_requested", "time_off_decided", "invited",
    "export_ready",       "import_finished",    "budget_alert"};

// Value sets of single columns and record fields.
constexpr std::string_view kScopeType[] = {"user", "group", "project"};
constexpr std::string_view kProjectVisibility[] = {"public", "private"};
constexpr std::string_view kPrincipalType[] = {"user", "group"};
constexpr std::string_view kTaskStatus[] = {"active", "done"};
constexpr std::string_view kFieldEntity[] = {"time_entry", "project", "member"};
constexpr std::string_view kFieldType[] = {"text",        "number",   "select",
                                           "multiselect", "checkbox", "link"};
constexpr std::string_view kFieldVisibility[] = {"everyone", "admins"};
constexpr std::string_view kFieldStatus[] = {"active", "inactive"};
constexpr std::string_view kLockMode[] = {"none", "before_date", "older_than_days"};
constexpr std::string_view kApprovalPeriod[] = {"week", "semi_month", "month"};
constexpr std::string_view kOthersTime[] = {"admins", "everyone"};
constexpr std::string_view kEstimateType[] = {"none", "time", "money"};
constexpr std::string_view kEstimateSource[] = {"manual", "tasks"};
constexpr std::string_view kEstimateReset[] = {"none", "monthly"};

// ---- Column types -------------------------------------------------------------------------

constexpr ColumnType type(Kind kind) {
    ColumnType t;
    t.kind = kind;
    return t;
}
// Works on its own copy, so a shared constant such as kUuid stays not nullable. ColumnType::check
// lets null through before it looks at the shape, so the limits of the type still hold for any
// other value.
constexpr ColumnType orNull(ColumnType t) {
    t.nullable = true;
    return t;
}
// The maximum comes first because few columns have a minimum: text(35, 2) is 2 to 35, both ends
// included. Without a minimum the empty string passes. Lengths are measured by utf16Length, not by
// the size of the string_view.
constexpr ColumnType text(size_t maxLength, size_t minLength = 0) {
    ColumnType t = type(Kind::text);
    t.minLength = minLength;
    t.maxLength = maxLength;
    return t;
}
// Without a `max` the upper limit is kMaxSafeInteger, which describe leaves out of its message.
constexpr ColumnType integer(int64_t min, int64_t max = kMaxSafeInteger) {
    ColumnType t = type(Kind::integer);
    t.min = min;
    t.max = max;
    return t;
}
// Keeps a view of `values`, not a copy, so the array must outlive the column type. The arrays used
// here are constants at namespace scope.
constexpr ColumnType oneOf(std::span<const std::string_view> values) {
    ColumnType t = type(Kind::enumeration);
    t.values = values;
    return t;
}
// Here maxLength counts list items, not characters; ColumnType::check passes it to checkList along
// with the type of one item.
constexpr ColumnType uuids(size_t maxLength) {
    ColumnType t = type(Kind::uuidList);
    t.maxLength = maxLength;
    return t;
}

constexpr ColumnType kUuid = type(Kind::uuid);
constexpr ColumnType kDateTime = type(Kind::dateTime);
constexpr ColumnType kBool = type(Kind::boolean);
constexpr ColumnType kName = type(Kind::name);
constexpr ColumnType kTimeZone = type(Kind::timeZone);
constexpr ColumnType kCurrency = type(Kind::currency);
constexpr ColumnType kColour = type(Kind::colour);
constexpr ColumnType kJsonObject = type(Kind::jsonObject);
constexpr ColumnType kJsonValue = type(Kind::jsonValue);
constexpr ColumnType kHidden = type(Kind::hidden);
// Seconds and minor amounts are both whole numbers of at least 0.
constexpr ColumnType kCount = integer(0);
constexpr ColumnType kWeekday = integer(0, 6);

constexpr Column col(Key key, ColumnType t) {
    return {key, t};
}
// The flag says that a row may lack the column. checkColumns has no need of it, since it walks the
// members a row has and does not look for missing ones.
constexpr Column maybeAbsent(Key key, ColumnType t) {
    return {key, t, true};
}
// Hidden columns never reach a client, so a client-held row lacks them.
constexpr Column hidden(Key key, ColumnType t) {
    // The last flag keeps the column out of the `select` list that makeSchema builds. The type
    // still counts: a hidden rate that does turn up in a row is checked like any other column, and
    // only kHidden accepts everything.
    return {key, t, true, true};
}

// Puts the six shared columns after a table's own, so the 4 columns of kTags become 10. The 6 in
// the return type and in `all` must match the length of `common`; a longer `common` would write
// past the array, which a constant expression turns into a compile error.
template <size_t N>
constexpr std::array<Column, N + 6> withCommon(const std::array<Column, N>& own) {
    std::array<Column, N + 6> all{};
    std::copy(own.begin(), own.end(), all.begin());
    const Column common[] = {
        col(key::created_at, kDateTime),    col(key::updated_at, kDateTime),
        col(key::created_by, kUuid),        col(key::deleted_at, orNull(kDateTime)),
        col(key::_hlc, type(Kind::hlcMap)), col(key::_txid, type(Kind::txid))};
    std::copy(std::begin(common), std::end(common), all.begin() + N);
    return all;
}

// Shared by memberships, projects, project access and tasks. Being hidden, it is in none of their
// `select` lists, so rowReadableWhole answers false for a row that carries it, even with a null
// value.
constexpr Column kHourlyRate = hidden(key::hourly_rate_minor, orNull(kCount));
constexpr Column kCostRate = hidden(key::cost_rate_minor, orNull(kCount));

// A profile has no user_id: its own `id` is the user's, which is why rowVisible treats this table
// apart from the others.
constexpr auto kProfiles = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::can_login, kBool),
    col(key::email, orNull(text(320))),
    col(key::full_name, text(250)),
    col(key::avatar_path, orNull(text(512))),
    col(key::locale, text(35, 2)),
    col(key::timezone, kTimeZone),
    col(key::date_format, oneOf(kDateFormat)),
    col(key::time_format, oneOf(kTimeFormat)),
    col(key::week_start, kWeekday),
    col(key::theme, oneOf(kTheme)),
    col(key::default_workspace_id, orNull(kUuid)),
    col(key::sync_epoch, integer(0)),
    col(key::is_staff, kBool),
    col(key::settings, kJsonObject),
}));

// Has no workspace_id either; rowStream takes the row's `id` for the stream's name. `settings` is
// a nested record with a field list of its own, unlike the free-form object of the same name in
// profiles.
constexpr auto kWorkspaces = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::name, kName),
    col(key::slug, type(Kind::slug)),
    col(key::owner_id, kUuid),
    col(key::currency, kCurrency),
    col(key::timezone, kTimeZone),
    col(key::week_start, kWeekday),
    col(key::settings, type(Kind::workspaceSettings)),
}));

// The user_id column is what rowVisible compares, since this table is registered with
// PullScope::own. Any table given that scope needs such a column, or none of its rows would be
// visible.
constexpr auto kMemberships = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::user_id, kUuid),
    col(key::role, oneOf(kRole)),
    col(key::status, oneOf(kMembershipStatus)),
    kHourlyRate,
    kCostRate,
    col(key::weekly_capacity_s, orNull(kCount)),
    col(key::working_days, integer(0, 127)),
    hidden(key::kiosk_pin_hash, kHidden),
    col(key::joined_at, orNull(kDateTime)),
    col(key::deactivated_at, orNull(kDateTime)),
}));

constexpr auto kUserGroups = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::name, kName),
}));

constexpr auto kUserGroupMembers = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::group_id, kUuid),
    col(key::user_id, kUuid),
}));

constexpr auto kManagerScopes = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::manager_id, kUuid),
    col(key::scope_type, oneOf(kScopeType)),
    col(key::scope_id, kUuid),
}));

constexpr auto kClients = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::name, kName),
    col(key::email, orNull(text(320))),
    col(key::address, orNull(text(1000))),
    col(key::note, orNull(text(kNoteMaxLength))),
    col(key::currency, orNull(kCurrency)),
    col(key::archived_at, orNull(kDateTime)),
}));

constexpr auto kProjects = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::client_id, orNull(kUuid)),
    col(key::name, kName),
    col(key::color, kColour),
    col(key::visibility, oneOf(kProjectVisibility)),
    col(key::billable_default, kBool),
    kHourlyRate,
    kCostRate,
    col(key::estimate, type(Kind::estimate)),
    col(key::note, orNull(text(kNoteMaxLength))),
    col(key::is_template, kBool),
    col(key::archived_at, orNull(kDateTime)),
}));

constexpr auto kProjectAccess = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::project_id, kUuid),
    col(key::principal_type, oneOf(kPrincipalType)),
    col(key::principal_id, kUuid),
    kHourlyRate,
    kCostRate,
}));

// assignee_ids holds up to 500 UUIDs and may be empty, but it may not be null. Repeated ids pass,
// as checkList looks at each item alone.
constexpr auto kTasks = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::project_id, kUuid),
    col(key::name, kName),
    col(key::status, oneOf(kTaskStatus)),
    col(key::estimate_s, orNull(kCount)),
    col(key::billable, orNull(kBool)),
    kHourlyRate,
    kCostRate,
    col(key::assignee_ids, uuids(500)),
}));

constexpr auto kTags = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::name, kName),
    col(key::archived_at, orNull(kDateTime)),
}));

// default_value takes any JSON value or null: it is not compared with the row's own `type` or
// `options`, because columns are checked one at a time. `sort` may be negative.
constexpr auto kCustomFields = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::entity, oneOf(kFieldEntity)),
    col(key::name, kName),
    col(key::type, oneOf(kFieldType)),
    col(key::options, type(Kind::customFieldOptions)),
    col(key::required, kBool),
    col(key::visibility, oneOf(kFieldVisibility)),
    col(key::default_value, orNull(kJsonValue)),
    col(key::status, oneOf(kFieldStatus)),
    col(key::sort, integer(-kMaxSafeInteger)),
}));

constexpr auto kCustomFieldProjectDefaults = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::field_id, kUuid),
    col(key::project_id, kUuid),
    col(key::value, orNull(kJsonValue)),
    col(key::required, orNull(kBool)),
}));

// The common columns come in their own order here: created_by first.
constexpr Column kTimeEntries[] = {
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::user_id, kUuid),
    col(key::project_id, orNull(kUuid)),
    col(key::task_id, orNull(kUuid)),
    col(key::description, text(kDescriptionMaxLength)),
    col(key::start_at, kDateTime),
    col(key::end_at, orNull(kDateTime)),
    col(key::duration_s, orNull(kCount)),
    col(key::billable, kBool),
    col(key::tag_ids, uuids(100)),
    col(key::type, oneOf(kEntryType)),
    hidden(key::rate_minor, orNull(kCount)),
    hidden(key::cost_rate_minor, orNull(kCount)),
    hidden(key::currency, orNull(kCurrency)),
    col(key::approval_status, oneOf(kApprovalStatus)),
    col(key::approval_request_id, orNull(kUuid)),
    col(key::invoice_id, orNull(kUuid)),
    col(key::custom_fields, kJsonObject),
    col(key::tz, kTimeZone),
    col(key::source, oneOf(kEntrySource)),
    col(key::source_ref, orNull(text(2048))),
    hidden(key::location_start, orNull(type(Kind::location))),
    hidden(key::location_end, orNull(type(Kind::location))),
    // Absent while the entry runs or when its end was written directly.
    maybeAbsent(key::end_src, orNull(oneOf(kEndSource))),
    col(key::created_by, kUuid),
    col(key::created_at, kDateTime),
    col(key::updated_at, kDateTime),
    col(key::deleted_at, orNull(kDateTime)),
    col(key::_hlc, type(Kind::hlcMap)),
    col(key::_txid, type(Kind::txid)),
};

// workspace_id may be null here, so these rows could not be streamed by workspace; they go by
// user_id in the user's stream.
constexpr auto kNotifications = withCommon(std::to_array<Column>({
    col(key::id, kUuid),
    col(key::user_id, kUuid),
    col(key::workspace_id, orNull(kUuid)),
    col(key::type, oneOf(kNotificationType)),
    col(key::payload, kJsonObject),
    col(key::read_at, orNull(kDateTime)),
}));

// Lists its columns without withCommon, so there is no _hlc, _txid, updated_at or deleted_at:
// checkColumns would call any of them an unknown column. The same goes for the devices table
// below.
constexpr Column kInvitations[] = {
    col(key::id, kUuid),
    col(key::workspace_id, kUuid),
    col(key::email, text(320)),
    col(key::role, oneOf(kRole)),
    hidden(key::token_hash, kHidden),
    col(key::invited_by, kUuid),
    col(key::expires_at, kDateTime),
    col(key::accepted_at, orNull(kDateTime)),
    col(key::revoked_at, orNull(kDateTime)),
    col(key::created_at, kDateTime),
};

constexpr Column kDevices[] = {
    col(key::id, kUuid),
    col(key::user_id, kUuid),
    col(key::platform, oneOf(kDevicePlatform)),
    col(key::app_version, text(32)),
    col(key::protocol, integer(1)),
    hidden(key::push_token, orNull(text(512))),
    col(key::locale, text(35)),
    col(key::last_seen_at, kDateTime),
    col(key::revoked_at, orNull(kDateTime)),
    col(key::created_at, kDateTime),
};

// Rows are told apart by the text `key`; there is no id column. The value may be any JSON.
constexpr Column kAppConfig[] = {
    col(key::key, text(100)),
    col(key::value, kJsonValue),
    col(key::updated_at, kDateTime),
};

constexpr Column kSyncMeta[] = {
    hidden(key::key, kHidden),
    hidden(key::value, kHidden),
};

// ---- Nested records -----------------------------------------------------------------------

using Checker = Reason (*)(JsonView);

// A record field: a leaf checked by `type` (or `check` when set), or a nested record.
struct Field {
    Key key;
    ColumnType type = {};
    // When not empty it wins over the other two: checkRecord goes down into these fields and looks
    // at neither `type` nor `check`.
    std::span<const Field> fields = {};
    Checker check = nullptr;
    // Lets the member be absent, not null. A null member still goes to its check, which has to
    // accept it.
    bool optional = false;
};

// Call it only after isSafeInteger has passed the value. A whole number held as a double, such as
// 5.0, is converted to 5, but casting a double beyond the int64 range would be undefined
// behaviour.
int64_t integerValue(JsonView value) {
    return value.isInt() ? value.asInt() : static_cast<int64_t>(value.asDouble());
}

// The two kinds of value lists share this: text is appended as it is and numbers go through
// std::to_string, which has no overload for a string_view. The `if constexpr` keeps the branch
// that does not fit from being compiled.
template <typename T>
std::string joined(std::span<const T> values) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += ", ";
        if constexpr (std::is_same_v<T, std::string_view>) {
            out += v;
        } else {
            out += std::to_string(v);
        }
    }
    return out;
}

// The length is tested before any item, so an oversized list is refused without walking it. The
// first bad item ends the check and is named by its position from 0: a third item that is no UUID
// gives "item 2: must be a UUID". An empty list passes.
Reason checkList(JsonView value, size_t maxLength, const ColumnType& element) {
    if (!value.isArray()) return "must be a list";
    if (value.size() > maxLength) {
        return "must hold at most " + std::to_string(maxLength) + " items";
    }
    for (uint32_t i = 0; i < value.size(); ++i) {
        if (auto reason = element.check(value.at(i))) {
            return "item " + std::to_string(i) + ": " + *reason;
        }
    }
    return std::nullopt;
}

// isSafeInteger must come first, as integerValue relies on it; a value such as 5.5 or "5" ends up
// in the same message as a number that is not in the list.
Reason checkRoundingMinutes(JsonView value) {
    const std::span<const int64_t> allowed = kRoundingMinutes;
    if (isSafeInteger(value) &&
        std::find(allowed.begin(), allowed.end(), integerValue(value)) != allowed.end()) {
        return std::nullopt;
    }
    return "must be one of " + joined(allowed);
}

// A Checker receives nothing but the value, so the limits stand in the function: up to 5 whole
// numbers from 1 to 1000. With an item of 0 in a project's estimate, checkColumns answers
// "estimate: alert_pct: item 0: must be an integer from 1 to 1000".
Reason checkAlertPct(JsonView value) {
    return checkList(value, 5, integer(1, 1000));
}
// Up to 200 texts of at most 100 each; empty and repeated texts pass.
Reason checkChoices(JsonView value) {
    return checkList(value, 200, text(100));
}

// Goes through the listed fields, not the object's members, so a member that is not listed passes
// unseen. The order of the list decides which of several failures is reported. `path` grows by a
// dot at each nested record: 7 as the minutes of rounding gives "rounding.minutes: must be one of
// 1, 5, 6, 10, 12, 15, 30, 60", and at the top level the path is empty and the bare name stands
// alone.
Reason checkRecord(JsonView value, std::span<const Field> fields, const std::string& path = {}) {
    auto at = [&](std::string_view name) {
        return path.empty() ? std::string(name) : path + "." + std::string(name);
    };
    if (!value.isObject()) {
        return path.empty() ? std::string("must be an object") : path + ": must be an object";
    }
    for (const Field& field : fields) {
        const JsonView member = value.find(field.key);
        // Absent and null are different failures: null goes on to the field's own check and passes
        // only where the type is nullable. For a nested record null fails as "must be an object".
        if (member.isAbsent()) {
            if (field.optional) continue;
            return at(field.key.name()) + ": is missing";
        }
        if (!field.fields.empty()) {
            if (auto reason = checkRecord(member, field.fields, at(field.key.name()))) {
                return reason;
            }
            continue;
        }
        if (auto reason = field.check ? field.check(member) : field.type.check(member)) {
            return at(field.key.name()) + ": " + *reason;
        }
    }
    return std::nullopt;
}

// The empty type and field list of `minutes` only fill their places so that the checker can be
// given; checkRecord does not consult the type once `check` is set.
constexpr Field kRounding[] = {
    {key::enabled, kBool},
    {key::minutes, {}, {}, checkRoundingMinutes},
    {key::mode, oneOf(kRoundingMode)},
};
constexpr Field kRequiredFields[] = {
    {key::project, kBool},
    {key::task, kBool},
    {key::description, kBool},
    {key::tags, kBool},
    {key::custom_field_ids, uuids(50)},
};
// Fields are checked one by one and not against each other, so the mode before_date with a null
// date still has a valid shape. `days` begins at 1: null is accepted, 0 is not.
constexpr Field kLock[] = {
    {key::mode, oneOf(kLockMode)},
    {key::date, orNull(type(Kind::date))},
    {key::days, orNull(integer(1, 3650))},
    {key::managers_bypass, kBool},
};
constexpr Field kApprovals[] = {
    {key::enabled, kBool},
    {key::period, oneOf(kApprovalPeriod)},
};
constexpr Field kVisibility[] = {
    {key::others_time, oneOf(kOthersTime)},
    {key::rates_managers, kBool},
    {key::rates_members_own, kBool},
};
constexpr Field kCreation[] = {
    {key::projects, oneOf(kCreationRight)},
    {key::clients, oneOf(kCreationRight)},
    {key::tags, oneOf(kCreationRight)},
    {key::tasks, oneOf(kCreationRight)},
};
constexpr Field kBillingDefaults[] = {
    {key::billable, kBool},
    {key::rate_minor, orNull(kCount)},
    {key::cost_rate_minor, orNull(kCount)},
};
// Both hour limits accept null or 1 to 999; 0 is refused. Null is not the same as leaving the
// field out, which fails as missing.
constexpr Field kTimers[] = {
    {key::auto_stop_hours, orNull(integer(1, 999))},
    {key::long_timer_alert_hours, orNull(integer(1, 999))},
    {key::allow_future, kBool},
};
constexpr Field kFeatures[] = {
    {key::approvals, kBool}, {key::time_off, kBool},      {key::expenses, kBool},
    {key::invoices, kBool},  {key::scheduling, kBool},    {key::kiosk, kBool},
    {key::gps, kBool},       {key::custom_fields, kBool},
};
constexpr Field kBranding[] = {
    {key::logo_path, orNull(text(512))},
    {key::accent_color, orNull(kColour)},
};
constexpr Field kManagerRights[] = {
    {key::edit_team_time, kBool},
    {key::edit_own_locked, kBool},
    {key::view_invoices, kBool},
};
// No field here or in the nested lists is optional, so a settings object must hold them all.
// Adding one makes every settings object without it fail the check, unless the new field is marked
// optional. Members not listed do no harm, so taking a field out keeps older objects valid.
constexpr Field kWorkspaceSettings[] = {
    {key::duration_format, oneOf(kDurationFormat)},
    {key::rounding, {}, kRounding},
    {key::required_fields, {}, kRequiredFields},
    {key::force_timer, kBool},
    {key::lock, {}, kLock},
    {key::approvals, {}, kApprovals},
    {key::visibility, {}, kVisibility},
    {key::creation, {}, kCreation},
    {key::billing_defaults, {}, kBillingDefaults},
    {key::timers, {}, kTimers},
    {key::features, {}, kFeatures},
    {key::branding, {}, kBranding},
    {key::timesheet_default_start, type(Kind::clockTime)},
    {key::manager_rights, {}, kManagerRights},
};

// All six fields must be present whatever the type: an estimate of type "none" still carries
// seconds and amount_minor, which may then be null, and an alert_pct list, which may be empty but
// not null.
constexpr Field kEstimate[] = {
    {key::type, oneOf(kEstimateType)},   {key::source, oneOf(kEstimateSource)},
    {key::seconds, orNull(kCount)},      {key::amount_minor, orNull(kCount)},
    {key::reset, oneOf(kEstimateReset)}, {key::alert_pct, {}, {}, checkAlertPct},
};

// The optional flag makes {} valid options, as for a field type that has no choices. If `choices`
// is there it must be a list; null is refused.
constexpr Field kCustomFieldOptions[] = {
    {key::choices, {}, {}, checkChoices, true},
};

// ---- Value checks -------------------------------------------------------------------------

// Whether a present, non-null-accepted value has the type's shape. Records and lists only get
// their outer shape checked here; their contents are checked with a reason of their own.
bool fits(const ColumnType& t, JsonView v) {
    // Tests for a string before the predicate sees the value, so the text predicates never get a
    // number, null or an object.
    auto str = [&](auto&& predicate) { return v.isString() && predicate(v.asString()); };
    switch (t.kind) {
        case Kind::uuid:
            return str(isUuid);
        case Kind::dateTime:
            return str(isDateTimeText);
        case Kind::date:
            return str(isCalendarDate);
        case Kind::clockTime:
            return str(isClockTime);
        case Kind::txid:
            return str(isTxid);
        // Tests the map by itself. Whether its keys name columns of the right table is tested in
        // checkColumns, the place where the table is known.
        case Kind::hlcMap:
            return isHlcMap(v);
        case Kind::jsonValue:
            return isJsonValue(v);
        case Kind::name:
            return str(isName);
        case Kind::currency:
            return str(isCurrency);
        case Kind::colour:
            return str(isColour);
        case Kind::timeZone:
            return str(isTimeZoneName);
        case Kind::slug:
            return str(isSlug);
        case Kind::boolean:
            return v.isBool();
        case Kind::text:
            return str([&](std::string_view s) {
                const size_t length = utf16Length(s);
                return length >= t.minLength && length <= t.maxLength;
            });
        case Kind::integer:
            // The first test guards the two conversions that follow. Both limits are included, so
            // a weekday may be 0 or 6.
            return isSafeInteger(v) && integerValue(v) >= t.min && integerValue(v) <= t.max;
        case Kind::enumeration:
            return str([&](std::string_view s) {
                return std::find(t.values.begin(), t.values.end(), s) != t.values.end();
            });
        case Kind::uuidList:
            return v.isArray();
        // A plain jsonObject is done after this. The four record kinds share the test here and
        // have their fields checked afterwards in ColumnType::check, so a new record kind has to
        // be added there as well.
        case Kind::jsonObject:
        case Kind::workspaceSettings:
        case Kind::estimate:
        case Kind::location:
        case Kind::customFieldOptions:
            return v.isObject();
        case Kind::hidden:
            return true;
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point at
    // a kind that was forgotten; until then such a kind refuses all values.
    return false;
}

// Gives the middle of a sentence: ColumnType::check puts "must be " before it and " or null" after
// it for a nullable type. The email of a client given as a number yields "must be text of at most
// 320 characters or null". Keep each phrase in step with the test for the same kind in fits.
std::string describe(const ColumnType& t) {
    const auto n = [](auto value) { return std::to_string(value); };
    switch (t.kind) {
        case Kind::uuid:
            return "a UUID";
        case Kind::dateTime:
            return "a date-time";
        case Kind::date:
            return "a date (YYYY-MM-DD)";
        case Kind::clockTime:
            return "a clock time (HH:MM)";
        case Kind::txid:
            return "a txid of 1 to 20 digits";
        case Kind::hlcMap:
            return "a map of HLC stamps";
        case Kind::jsonValue:
            return "a JSON value";
        case Kind::name:
            return "a name of 1 to " + n(kNameMaxLength) + " characters once trimmed";
        case Kind::text:
            return t.minLength > 0
                       ? "text of " + n(t.minLength) + " to " + n(t.maxLength) + " characters"
                       : "text of at most " + n(t.maxLength) + " characters";
        case Kind::currency:
            return "a currency code of three letters A-Z";
        case Kind::colour:
            return "a colour #rrggbb";
        case Kind::timeZone:
            return "a time zone name";
        case Kind::slug:
            return "a slug of 3 to 64 characters a-z, 0-9 and -";
        case Kind::integer:
            // A limit is named only where one was set: integer(0, 6) reads "an integer from 0 to
            // 6", integer(0) "an integer of at least 0", and `sort`, whose range starts at
            // -kMaxSafeInteger, just "an integer".
            if (t.max < kMaxSafeInteger) return "an integer from " + n(t.min) + " to " + n(t.max);
            return t.min > -kMaxSafeInteger ? "an integer of at least " + n(t.min) : "an integer";
        case Kind::boolean:
            return "true or false";
        case Kind::enumeration:
            return "one of " + joined(t.values);
        case Kind::uuidList:
            return "a list of UUIDs";
        case Kind::jsonObject:
        case Kind::workspaceSettings:
        case Kind::estimate:
        case Kind::location:
        case Kind::customFieldOptions:
            return "an object";
        case Kind::hidden:
            return "any value";
    }
    return "valid";
}

}  // namespace

// ---- Public interface ---------------------------------------------------------------------

namespace enums {
// These are views of the very arrays that the checks use, so a value added above is accepted and
// published at once. They are initialised with constants, so other static initialisers can read
// them whatever the order of the translation units.
const std::span<const std::string_view> entryType = kEntryType;
const std::span<const std::string_view> entrySource = kEntrySource;
const std::span<const std::string_view> endSource = kEndSource;
const std::span<const std::string_view> approvalStatus = kApprovalStatus;
const std::span<const std::string_view> role = kRole;
const std::span<const std::string_view> membershipStatus = kMembershipStatus;
const std::span<const std::string_view> devicePlatform = kDevicePlatform;
const std::span<const std::string_view> dateFormat = kDateFormat;
const std::span<const std::string_view> timeFormat = kTimeFormat;
const std::span<const std::string_view> theme = kTheme;
const std::span<const std::string_view> durationFormat = kDurationFormat;
const std::span<const int64_t> roundingMinutes = kRoundingMinutes;
const std::span<const std::string_view> roundingMode = kRoundingMode;
const std::span<const std::string_view> creationRight = kCreationRight;
const std::span<const std::string_view> notificationType = kNotificationType;
}  // namespace enums

// The order of the tests matters. Hidden comes first, so that kind passes even when absent; absent
// comes before null, so the two are told apart; null is settled before fits, which knows nothing
// of `nullable`. Only a value of the right outer shape reaches the switch, where lists and records
// are checked item by item. The answer does not name the column; the caller adds it.
std::optional<std::string> ColumnType::check(JsonView value) const {
    if (kind == Kind::hidden) return std::nullopt;
    if (value.isAbsent()) return "is missing";
    if (nullable && value.isNull()) return std::nullopt;
    if (!fits(*this, value)) return "must be " + describe(*this) + (nullable ? " or null" : "");
    switch (kind) {
        case Kind::uuidList:
            return checkList(value, maxLength, kUuid);
        case Kind::workspaceSettings:
            return checkWorkspaceSettings(value);
        case Kind::estimate:
            return checkEstimate(value);
        case Kind::location:
            return checkLocation(value);
        case Kind::customFieldOptions:
            return checkRecord(value, kCustomFieldOptions);
        default:
            return std::nullopt;
    }
}

// Can be called directly, without ColumnType::check before it, since checkRecord itself refuses
// anything that is not an object.
std::optional<std::string> checkWorkspaceSettings(JsonView value) {
    return checkRecord(value, kWorkspaceSettings);
}

std::optional<std::string> checkEstimate(JsonView value) {
    return checkRecord(value, kEstimate);
}

// Has a loop of its own because coordinates are fractions, while ColumnType's number kind takes
// whole numbers only. The limits are included: a latitude of 90 passes and 90.5 gives "lat: must
// be a number from -90 to 90". All three members are needed, and as in checkRecord further members
// are ignored and the first failure is returned.
std::optional<std::string> checkLocation(JsonView value) {
    struct Bound {
        Key key;
        double min, max;
        const char* reason;
    };
    static constexpr Bound bounds[] = {
        {key::lat, -90, 90, "must be a number from -90 to 90"},
        {key::lng, -180, 180, "must be a number from -180 to 180"},
        {key::accuracy_m, 0, std::numeric_limits<double>::max(), "must be a number of at least 0"},
    };
    if (!value.isObject()) return "must be an object";
    for (const Bound& b : bounds) {
        const JsonView v = value.find(b.key);
        if (v.isAbsent()) return std::string(b.key.name()) + ": is missing";
        if (!v.isNumber() || v.asDouble() < b.min || v.asDouble() > b.max) {
            return std::string(b.key.name()) + ": " + b.reason;
        }
    }
    return std::nullopt;
}

namespace {

// The position in this list is the table's enum value: tableName reads by it and tableFromName
// turns it back into a Table. A new table must have its name at the same place here as in the
// enum.
constexpr std::string_view kTableNames[] = {"profiles",
                                            "workspaces",
                                            "memberships",
                                            "user_groups",
                                            "user_group_members",
                                            "manager_scopes",
                                            "clients",
                                            "projects",
                                            "project_access",
                                            "tasks",
                                            "tags",
                                            "custom_fields",
                                            "custom_field_project_defaults",
                                            "time_entries",
                                            "notifications",
                                            "invitations",
                                            "devices",
                                            "app_config",
                                            "sync_meta"};
// Notices a name too few or too many, but not two names in the wrong order.
static_assert(std::size(kTableNames) == kTableCount);

// This list and the next repeat by hand what the `stream` entries in buildRegistry say. A table
// whose stream changes there has to be moved here too, or the groups and rowStream would disagree.
constexpr Table kUserGroup[] = {Table::profiles, Table::memberships, Table::notifications};
constexpr Table kWorkspaceGroup[] = {Table::workspaces,
                                     Table::clients,
                                     Table::projects,
                                     Table::tasks,
                                     Table::tags,
                                     Table::custom_fields,
                                     Table::custom_field_project_defaults,
                                     Table::time_entries};

// The defaults stand for a table that is written by mutations, belongs to no stream and can be
// read. The entries in buildRegistry name only what differs, and designated initialisers must keep
// the order of these members.
struct Options {
    std::span<const Column> columns;
    WritePath writePath = WritePath::mutation;
    StreamGroup stream = StreamGroup::none;
    PullScope pullScope = PullScope::visible;
    std::vector<Key> create = {};
    std::vector<Key> insert = {};
    std::vector<Key> update = {};
    std::vector<Key> anonSelect = {};
    bool selectable = true;
};

// Only the `select` list is worked out, from the columns that are not hidden; the lists for insert
// and update are taken as given. A new visible column is thus readable at once but cannot be
// written until it is added to those lists. Whether the table is synced comes from isReplicated,
// not from its stream.
TableSchema makeSchema(Table table, Options options) {
    TableSchema entry{};
    entry.table = table;
    entry.name = tableName(table);
    entry.columns = options.columns;
    entry.synced = isReplicated(table);
    entry.writePath = options.writePath;
    if (options.selectable) {
        for (const Column& c : options.columns) {
            if (!c.hidden) entry.authenticated.select.push_back(c.key);
        }
    }
    entry.authenticated.insert = std::move(options.insert);
    entry.authenticated.update = std::move(options.update);
    entry.anon.select = std::move(options.anonSelect);
    entry.stream = options.stream;
    entry.pullScope = options.pullScope;
    entry.requiredToCreate = std::move(options.create);
    return entry;
}

// The entries must be pushed in the order of Table, because tableSchema uses the enum value as the
// index. Some rules run through all the lists: no update list holds id, workspace_id or
// created_by, so an update cannot move a row to another workspace, and no insert list holds
// deleted_at.
std::vector<TableSchema> buildRegistry() {
    using enum StreamGroup;
    using enum PullScope;
    namespace k = key;
    std::vector<TableSchema> r;
    r.reserve(kTableCount);
    // No insert list, so profiles are not created by this path. email, can_login, is_staff and
    // sync_epoch are readable but are not in the update list.
    r.push_back(makeSchema(Table::profiles,
                           {.columns = kProfiles,
                            .stream = user,
                            .update = {k::full_name, k::avatar_path, k::locale, k::timezone,
                                       k::date_format, k::time_format, k::week_start, k::theme,
                                       k::default_workspace_id, k::settings, k::_hlc}}));
    r.push_back(
        makeSchema(Table::workspaces, {.columns = kWorkspaces,
                                       .stream = workspace,
                                       .update = {k::name, k::slug, k::currency, k::timezone,
                                                  k::week_start, k::settings, k::_hlc}}));
    r.push_back(makeSchema(Table::memberships, {.columns = kMemberships,
                                                .stream = user,
                                                .pullScope = own,
                                                .update = {k::role, k::status, k::weekly_capacity_s,
                                                           k::working_days, k::_hlc}}));
    // No stream is given, so rowStream answers nothing and rowVisible false for these rows,
    // although they have insert and update lists. The group members, manager scopes and project
    // access below are the same in this.
    r.push_back(makeSchema(Table::user_groups,
                           {.columns = kUserGroups,
                            .create = {k::workspace_id, k::name},
                            .insert = {k::id, k::workspace_id, k::name, k::created_by, k::_hlc},
                            .update = {k::name, k::deleted_at, k::_hlc}}));
    // A link between two rows can only be deleted, never pointed elsewhere: another member means
    // another row. Manager scopes and project access follow the same pattern.
    r.push_back(makeSchema(
        Table::user_group_members,
        {.columns = kUserGroupMembers,
         .create = {k::workspace_id, k::group_id, k::user_id},
         .insert = {k::id, k::workspace_id, k::group_id, k::user_id, k::created_by, k::_hlc},
         .update = {k::deleted_at, k::_hlc}}));
    r.push_back(makeSchema(Table::manager_scopes,
                           {.columns = kManagerScopes,
                            .create = {k::workspace_id, k::manager_id, k::scope_type, k::scope_id},
                            .insert = {k::id, k::workspace_id, k::manager_id, k::scope_type,
                                       k::scope_id, k::created_by, k::_hlc},
                            .update = {k::deleted_at, k::_hlc}}));
    r.push_back(makeSchema(
        Table::clients, {.columns = kClients,
                         .stream = workspace,
                         .create = {k::workspace_id, k::name},
                         .insert = {k::id, k::workspace_id, k::name, k::email, k::address, k::note,
                                    k::currency, k::archived_at, k::created_by, k::_hlc},
                         .update = {k::name, k::email, k::address, k::note, k::currency,
                                    k::archived_at, k::deleted_at, k::_hlc}}));
    // The two rate columns of a project are in neither list, and being hidden they are not in
    // `select` either. Creating one takes just a workspace and a name.
    r.push_back(makeSchema(Table::projects,
                           {.columns = kProjects,
                            .stream = workspace,
                            .create = {k::workspace_id, k::name},
                            .insert = {k::id, k::workspace_id, k::client_id, k::name, k::color,
                                       k::visibility, k::billable_default, k::estimate, k::note,
                                       k::is_template, k::archived_at, k::created_by, k::_hlc},
                            .update = {k::client_id, k::name, k::color, k::visibility,
                                       k::billable_default, k::estimate, k::note, k::is_template,
                                       k::archived_at, k::deleted_at, k::_hlc}}));
    r.push_back(
        makeSchema(Table::project_access,
                   {.columns = kProjectAccess,
                    .create = {k::workspace_id, k::project_id, k::principal_type, k::principal_id},
                    .insert = {k::id, k::workspace_id, k::project_id, k::principal_type,
                               k::principal_id, k::created_by, k::_hlc},
                    .update = {k::deleted_at, k::_hlc}}));
    // project_id can be inserted but not updated, so a task stays in the project it was created
    // in.
    r.push_back(makeSchema(Table::tasks, {.columns = kTasks,
                                          .stream = workspace,
                                          .create = {k::workspace_id, k::project_id, k::name},
                                          .insert = {k::id, k::workspace_id, k::project_id, k::name,
                                                     k::status, k::estimate_s, k::billable,
                                                     k::assignee_ids, k::created_by, k::_hlc},
                                          .update = {k::name, k::status, k::estimate_s, k::billable,
                                                     k::assignee_ids, k::deleted_at, k::_hlc}}));
    r.push_back(makeSchema(
        Table::tags,
        {.columns = kTags,
         .stream = workspace,
         .create = {k::workspace_id, k::name},
         .insert = {k::id, k::workspace_id, k::name, k::archived_at, k::created_by, k::_hlc},
         .update = {k::name, k::archived_at, k::deleted_at, k::_hlc}}));
    // `entity` and `type` are missing from the update list, so a field keeps both for as long as
    // it exists, while its name, options and default can change.
    r.push_back(makeSchema(
        Table::custom_fields,
        {.columns = kCustomFields,
         .stream = workspace,
         .create = {k::workspace_id, k::entity, k::name, k::type},
         .insert = {k::id, k::workspace_id, k::entity, k::name, k::type, k::options, k::required,
                    k::visibility, k::default_value, k::status, k::sort, k::created_by, k::_hlc},
         .update = {k::name, k::options, k::required, k::visibility, k::default_value, k::status,
                    k::sort, k::deleted_at, k::_hlc}}));
    r.push_back(makeSchema(Table::custom_field_project_defaults,
                           {.columns = kCustomFieldProjectDefaults,
                            .stream = workspace,
                            .create = {k::workspace_id, k::field_id, k::project_id},
                            .insert = {k::id, k::workspace_id, k::field_id, k::project_id, k::value,
                                       k::required, k::created_by, k::_hlc},
                            .update = {k::value, k::required, k::deleted_at, k::_hlc}}));
    // Streamed with the workspace but pulled as `own`, so rowVisible lets through only the entries
    // of the given user. duration_s, the approval columns, invoice_id and the rates are in neither
    // list. `source` and location_start can be set at creation only. The two locations can be
    // written but, being hidden, not read back.
    r.push_back(makeSchema(
        Table::time_entries,
        {.columns = kTimeEntries,
         .stream = workspace,
         .pullScope = own,
         .create = {k::workspace_id, k::start_at},
         .insert = {k::id,           k::workspace_id, k::user_id,    k::project_id,
                    k::task_id,      k::description,  k::start_at,   k::end_at,
                    k::billable,     k::tag_ids,      k::type,       k::custom_fields,
                    k::tz,           k::source,       k::source_ref, k::location_start,
                    k::location_end, k::end_src,      k::created_by, k::_hlc},
         .update = {k::user_id, k::project_id, k::task_id, k::description, k::start_at, k::end_at,
                    k::billable, k::tag_ids, k::type, k::custom_fields, k::tz, k::source_ref,
                    k::location_end, k::end_src, k::deleted_at, k::_hlc}}));
    r.push_back(makeSchema(Table::notifications, {.columns = kNotifications,
                                                  .stream = user,
                                                  .pullScope = own,
                                                  .update = {k::read_at, k::deleted_at, k::_hlc}}));
    // Written by remote procedures, so there are no lists for insert or update; `select` is still
    // filled, without the hidden token_hash. Devices are handled alike, with push_token left out.
    r.push_back(
        makeSchema(Table::invitations, {.columns = kInvitations, .writePath = WritePath::rpc}));
    r.push_back(makeSchema(Table::devices, {.columns = kDevices, .writePath = WritePath::rpc}));
    // The one table with a list for `anon`. The list for signed-in users comes from the columns as
    // usual and holds the same three.
    r.push_back(makeSchema(Table::app_config, {.columns = kAppConfig,
                                               .writePath = WritePath::none,
                                               .anonSelect = {k::key, k::value, k::updated_at}}));
    r.push_back(
        makeSchema(Table::sync_meta,
                   {.columns = kSyncMeta, .writePath = WritePath::none, .selectable = false}));
    return r;
}

}  // namespace

std::string_view tableName(Table table) {
    return kTableNames[static_cast<size_t>(table)];
}

// Compares the whole name, case included, and turns its position into the enum value: "projects"
// is found at 7, so it is the Table with value 7.
std::optional<Table> tableFromName(std::string_view name) {
    const auto* found = std::find(std::begin(kTableNames), std::end(kTableNames), name);
    if (found == std::end(kTableNames)) return std::nullopt;
    return static_cast<Table>(found - std::begin(kTableNames));
}

// An unknown name and a known table that is not replicated both answer nothing, so the caller
// cannot tell them apart.
std::optional<Table> entityFromName(std::string_view name) {
    const auto table = tableFromName(name);
    return table && isReplicated(*table) ? table : std::nullopt;
}

// The pointer leads into the constant column arrays, not into the schema object, so it stays
// valid. It is null when the table has no such column.
const Column* TableSchema::column(Key key) const {
    const auto found =
        std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.key == key; });
    return found == columns.end() ? nullptr : &*found;
}

// Built on the first call, which C++ makes happen once even with several threads; afterwards it is
// only read, so the reference can be kept. Nothing that buildRegistry calls may come back here, as
// entering this initialisation again is undefined behaviour.
const TableSchema& tableSchema(Table table) {
    static const std::vector<TableSchema> registry = buildRegistry();
    return registry[static_cast<size_t>(table)];
}

std::span<const Table> userGroupTables() {
    return kUserGroup;
}
std::span<const Table> workspaceGroupTables() {
    return kWorkspaceGroup;
}

std::optional<std::string> rowStream(Table table, JsonView row) {
    switch (tableSchema(table).stream) {
        case StreamGroup::user:
            // The user's stream is the empty string, which is not the same as nothing: test the
            // optional itself, not whether the text is empty.
            return std::string();
        case StreamGroup::workspace: {
            const auto id =
                stringMember(row, table == Table::workspaces ? key::id : key::workspace_id);
            // A row without the id as text belongs to no known stream, so it gets the same answer
            // as a table that has none.
            if (!id) return std::nullopt;
            return std::string(*id);
        }
        case StreamGroup::none:
            break;
    }
    return std::nullopt;
}

bool rowVisible(Table table, JsonView row, std::string_view userId) {
    const TableSchema& entry = tableSchema(table);
    if (entry.stream == StreamGroup::none) return false;
    // Must come before the test below, because a profile carries the user in `id`. In both
    // comparisons a row that lacks the member is not visible, as an empty optional equals no text.
    if (table == Table::profiles) return stringMember(row, key::id) == userId;
    if (entry.pullScope == PullScope::own) return stringMember(row, key::user_id) == userId;
    // What remains are workspace rows with scope `visible`. Nothing in the row is compared with
    // the user, so whether the user belongs to that workspace is not answered here.
    return true;
}

// Asks whether each member the row has is readable, not whether the row is complete, so an empty
// row passes. One hidden column is enough for false.
bool rowReadableWhole(Table table, JsonView row) {
    const std::vector<Key>& select = tableSchema(table).authenticated.select;
    for (uint32_t i = 0; i < row.size(); ++i) {
        if (std::find(select.begin(), select.end(), row.keyAt(i)) == select.end()) return false;
    }
    return true;
}

// Checks the members that are there and reports none that is missing, so a row with only a few
// columns passes, and so does an empty object. The first failure is returned with the column in
// front: a number as a tag's id gives "id: must be a UUID".
std::optional<std::string> checkColumns(Table table, JsonView row) {
    if (!row.isObject()) return "must be an object";
    const TableSchema& entry = tableSchema(table);
    for (uint32_t i = 0; i < row.size(); ++i) {
        const Key k = row.keyAt(i);
        const Column* column = entry.column(k);
        const std::string name(row.nameAt(i));
        if (!column) return name + ": unknown column";
        const JsonView value = row.valueAt(i);
        if (auto reason = column->type.check(value)) return name + ": " + *reason;
        // Stamps name columns of this table, or "*" for all of them.
        if (k == key::_hlc) {
            // Reached only after the type check has accepted the value as an HLC map, so its
            // members can be walked here. On a tag, a stamp for `color` gives "_hlc: unknown
            // column color".
            for (uint32_t j = 0; j < value.size(); ++j) {
                const Key stamped = value.keyAt(j);
                if (stamped != key::star && !entry.hasColumn(stamped)) {
                    return name + ": unknown column " + std::string(value.nameAt(j));
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace orvanta::contracts
