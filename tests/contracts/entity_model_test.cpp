#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contracts/entity_model.h"
#include "contracts/json.h"
#include "contracts/known_keys.h"

using namespace orvanta::contracts;

namespace {

constexpr const char* kUser = "0190a1b2-c3d4-7e5f-8a6b-000000000001";
constexpr const char* kOther = "0190a1b2-c3d4-7e5f-8a6b-000000000002";
constexpr const char* kWorkspace = "0190a1b2-c3d4-7e5f-8a6b-0000000000aa";
constexpr const char* kStamp = "1700000000000:0000:0a1b2c3d";

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}
std::string chars(size_t count, char c = 'a') {
    return quoted(std::string(count, c));
}

std::string uuidList(size_t count) {
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ",";
        out += "\"0190a1b2-c3d4-7e5f-8a6b-" + std::string(12 - std::to_string(i).size(), '0') +
               std::to_string(i) + "\"";
    }
    return out + "]";
}

std::string numberList(size_t count, int value) {
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(value);
    return out + "]";
}

// `object` with the member at a dotted path replaced by `value`, or removed without one.
Json edited(JsonView object, std::string_view path, const std::optional<Json>& value) {
    const size_t dot = path.find('.');
    const Key k = Key::intern(path.substr(0, dot));
    JsonObjectBuilder builder(object);
    if (dot != std::string_view::npos) {
        builder.set(k, edited(object.find(k), path.substr(dot + 1), value));
    } else if (value) {
        builder.set(k, *value);
    } else {
        builder.remove(k);
    }
    return builder.build();
}

// Every member path of an object, nested objects included.
void collectPaths(JsonView object, const std::string& prefix, std::vector<std::string>& out) {
    for (uint32_t i = 0; i < object.size(); ++i) {
        const std::string path = prefix + std::string(object.nameAt(i));
        out.push_back(path);
        if (object.valueAt(i).isObject()) collectPaths(object.valueAt(i), path + ".", out);
    }
}

const Json& validSettings() {
    static const Json settings = parseJson(R"({
        "duration_format": "hh:mm",
        "rounding": {"enabled": false, "minutes": 15, "mode": "nearest"},
        "required_fields": {"project": false, "task": false, "description": true, "tags": false,
                            "custom_field_ids": []},
        "force_timer": false,
        "lock": {"mode": "none", "date": null, "days": null, "managers_bypass": true},
        "approvals": {"enabled": false, "period": "week"},
        "visibility": {"others_time": "admins", "rates_managers": false, "rates_members_own": true},
        "creation": {"projects": "admins", "clients": "admins", "tags": "everyone",
                     "tasks": "everyone"},
        "billing_defaults": {"billable": true, "rate_minor": null, "cost_rate_minor": 2500},
        "timers": {"auto_stop_hours": null, "long_timer_alert_hours": 8, "allow_future": false},
        "features": {"approvals": false, "time_off": false, "expenses": false, "invoices": false,
                     "scheduling": false, "kiosk": false, "gps": false, "custom_fields": true},
        "branding": {"logo_path": null, "accent_color": "#336699"},
        "timesheet_default_start": "09:00",
        "manager_rights": {"edit_team_time": true, "edit_own_locked": false,
                           "view_invoices": false}
    })");
    return settings;
}

const Json& validEstimate() {
    static const Json estimate = parseJson(
        R"({"type":"time","source":"manual","seconds":36000,"amount_minor":null,"reset":"none",
            "alert_pct":[80,100]})");
    return estimate;
}

std::vector<Key> keysOf(std::span<const Column> columns) {
    std::vector<Key> keys;
    for (const Column& c : columns) keys.push_back(c.key);
    return keys;
}

}  // namespace

// ---- Registry -----------------------------------------------------------------------------

TEST(EntityModel, TableNamesRoundTrip) {
    for (size_t i = 0; i < kTableCount; ++i) {
        const auto table = static_cast<Table>(i);
        EXPECT_EQ(tableFromName(tableName(table)), table);
        EXPECT_EQ(entityFromName(tableName(table)).has_value(), i < kReplicatedTableCount);
        EXPECT_EQ(tableSchema(table).table, table);
        EXPECT_EQ(tableSchema(table).name, tableName(table));
        EXPECT_EQ(tableSchema(table).synced, isReplicated(table));
    }
    for (const char* name : {"", "Time_entries", "time_entry", "users"}) {
        EXPECT_FALSE(tableFromName(name)) << name;
    }
    EXPECT_EQ(entityFromName("time_entries"), Table::time_entries);
    EXPECT_FALSE(entityFromName("devices"));
}

// Key ids follow the time-entry columns, so a parsed entry lists its members in registry order
// whatever order its text had.
TEST(EntityModel, TimeEntryRowsKeepRegistryOrder) {
    const auto keys = keysOf(tableSchema(Table::time_entries).columns);
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    std::string text = "{";
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        if (text.size() > 1) text += ',';
        text += "\"" + std::string(it->name()) + "\":null";
    }
    const Json row = parseJson(text + "}");
    ASSERT_EQ(row.view().size(), keys.size());
    for (uint32_t i = 0; i < row.view().size(); ++i) EXPECT_EQ(row.view().keyAt(i), keys[i]);
}

TEST(EntityModel, ReplicatedTablesEndWithCommonColumns) {
    namespace k = key;
    const std::vector<Key> common = {k::created_at, k::updated_at, k::created_by,
                                     k::deleted_at, k::_hlc,       k::_txid};
    for (size_t i = 0; i < kReplicatedTableCount; ++i) {
        const auto table = static_cast<Table>(i);
        if (table == Table::time_entries) continue;
        const auto keys = keysOf(tableSchema(table).columns);
        ASSERT_GT(keys.size(), common.size());
        EXPECT_EQ(std::vector<Key>(keys.end() - 6, keys.end()), common) << tableName(table);
        EXPECT_EQ(keys.front(), k::id) << tableName(table);
        // Each column once.
        auto sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    }
    for (Table table : {Table::invitations, Table::devices, Table::app_config, Table::sync_meta}) {
        EXPECT_FALSE(tableSchema(table).hasColumn(key::_hlc)) << tableName(table);
    }
}

TEST(EntityModel, StreamGroupsInPullOrder) {
    const std::vector<Table> user(userGroupTables().begin(), userGroupTables().end());
    const std::vector<Table> workspace(workspaceGroupTables().begin(),
                                       workspaceGroupTables().end());
    EXPECT_EQ(user, (std::vector{Table::profiles, Table::memberships, Table::notifications}));
    EXPECT_EQ(workspace, (std::vector{Table::workspaces, Table::clients, Table::projects,
                                      Table::tasks, Table::tags, Table::custom_fields,
                                      Table::custom_field_project_defaults, Table::time_entries}));
    // The groups are exactly the tables whose registry stream says so.
    for (size_t i = 0; i < kTableCount; ++i) {
        const auto table = static_cast<Table>(i);
        const StreamGroup expected = std::count(user.begin(), user.end(), table) ? StreamGroup::user
                                     : std::count(workspace.begin(), workspace.end(), table)
                                         ? StreamGroup::workspace
                                         : StreamGroup::none;
        EXPECT_EQ(tableSchema(table).stream, expected) << tableName(table);
    }
}

TEST(EntityModel, PullScopeOwnOnlyForPerUserTables) {
    for (size_t i = 0; i < kTableCount; ++i) {
        const auto table = static_cast<Table>(i);
        const bool own = table == Table::memberships || table == Table::time_entries ||
                         table == Table::notifications;
        EXPECT_EQ(tableSchema(table).pullScope, own ? PullScope::own : PullScope::visible)
            << tableName(table);
    }
}

TEST(EntityModel, HiddenColumnsAreNotSelectable) {
    namespace k = key;
    struct Case {
        Table table;
        std::vector<Key> hidden;
    };
    const Case cases[] = {
        {Table::profiles, {}},
        {Table::memberships, {k::hourly_rate_minor, k::cost_rate_minor, k::kiosk_pin_hash}},
        {Table::projects, {k::hourly_rate_minor, k::cost_rate_minor}},
        {Table::project_access, {k::hourly_rate_minor, k::cost_rate_minor}},
        {Table::tasks, {k::hourly_rate_minor, k::cost_rate_minor}},
        {Table::time_entries,
         {k::rate_minor, k::cost_rate_minor, k::currency, k::location_start, k::location_end}},
        {Table::invitations, {k::token_hash}},
        {Table::devices, {k::push_token}},
        {Table::app_config, {}},
    };
    for (const auto& c : cases) {
        const TableSchema& entry = tableSchema(c.table);
        std::vector<Key> visible;
        for (const Column& column : entry.columns) {
            const bool hidden =
                std::find(c.hidden.begin(), c.hidden.end(), column.key) != c.hidden.end();
            EXPECT_EQ(column.hidden, hidden) << tableName(c.table) << "." << column.key.name();
            if (!hidden) visible.push_back(column.key);
        }
        EXPECT_EQ(entry.authenticated.select, visible) << tableName(c.table);
    }
    EXPECT_TRUE(tableSchema(Table::sync_meta).authenticated.select.empty());
    EXPECT_EQ(tableSchema(Table::app_config).anon.select,
              (std::vector{k::key, k::value, k::updated_at}));
    EXPECT_TRUE(tableSchema(Table::time_entries).anon.select.empty());
}

TEST(EntityModel, WritableColumnsBelongToTheTable) {
    for (size_t i = 0; i < kTableCount; ++i) {
        const TableSchema& entry = tableSchema(static_cast<Table>(i));
        for (const auto* list : {&entry.authenticated.insert, &entry.authenticated.update}) {
            for (Key k : *list) EXPECT_TRUE(entry.hasColumn(k)) << entry.name << "." << k.name();
        }
        // Clients stamp every write.
        if (!entry.authenticated.update.empty()) {
            EXPECT_EQ(entry.authenticated.update.back(), key::_hlc) << entry.name;
        }
        EXPECT_EQ(entry.writePath == WritePath::mutation, entry.synced) << entry.name;
    }
    // The backend alone creates these.
    for (Table table :
         {Table::profiles, Table::workspaces, Table::memberships, Table::notifications}) {
        EXPECT_TRUE(tableSchema(table).authenticated.insert.empty()) << tableName(table);
    }
    const auto& entries = tableSchema(Table::time_entries).authenticated;
    const auto has = [](const std::vector<Key>& keys, Key k) {
        return std::find(keys.begin(), keys.end(), k) != keys.end();
    };
    // Server-owned or fixed at creation.
    EXPECT_FALSE(has(entries.insert, key::duration_s));
    EXPECT_FALSE(has(entries.update, key::source));
    EXPECT_FALSE(has(entries.update, key::location_start));
    EXPECT_TRUE(has(entries.update, key::location_end));
}

// ---- Column values ------------------------------------------------------------------------

TEST(EntityModel, ColumnValueEdgeCases) {
    struct Case {
        Table table;
        const char* column;
        std::string value;  // JSON text
        bool valid;
    };
    const Case cases[] = {
        {Table::workspaces, "name", quoted("   "), false},
        {Table::workspaces, "name", chars(250), true},
        {Table::workspaces, "name", chars(251), false},
        {Table::workspaces, "name", quoted("  " + std::string(250, 'a') + "\\t"), true},
        {Table::workspaces, "name", "null", false},
        {Table::time_entries, "description", chars(3000), true},
        {Table::time_entries, "description", chars(3001), false},
        {Table::time_entries, "description", quoted(""), true},
        {Table::clients, "note", chars(10000), true},
        {Table::clients, "note", chars(10001), false},
        {Table::clients, "note", "null", true},
        {Table::workspaces, "slug", quoted("ab"), false},
        {Table::workspaces, "slug", quoted("a-b"), true},
        {Table::workspaces, "slug", quoted("-ab"), false},
        {Table::workspaces, "slug", quoted("Ab-c"), false},
        {Table::projects, "color", quoted("#A0b1C2"), true},
        {Table::projects, "color", quoted("#abc"), false},
        {Table::workspaces, "currency", quoted("eur"), false},
        {Table::workspaces, "currency", quoted("EUR"), true},
        {Table::workspaces, "currency", "null", false},
        {Table::clients, "currency", "null", true},
        {Table::time_entries, "start_at", quoted("2024-02-29T10:00:00Z"), true},
        {Table::time_entries, "start_at", quoted("2025-02-29T10:00:00Z"), false},
        {Table::time_entries, "start_at", quoted("2024-05-01T10:00Z"), false},
        {Table::time_entries, "start_at", quoted("2024-05-01T10:00:00.250+05:30"), true},
        {Table::time_entries, "end_at", "null", true},
        {Table::workspaces, "week_start", "6", true},
        {Table::workspaces, "week_start", "7", false},
        {Table::workspaces, "week_start", "-1", false},
        {Table::workspaces, "week_start", "6.5", false},
        {Table::workspaces, "week_start", quoted("1"), false},
        {Table::memberships, "working_days", "127", true},
        {Table::memberships, "working_days", "128", false},
        {Table::memberships, "weekly_capacity_s", "-1", false},
        {Table::memberships, "kiosk_pin_hash", R"({"any":"thing"})", true},
        {Table::time_entries, "tag_ids", uuidList(100), true},
        {Table::time_entries, "tag_ids", uuidList(101), false},
        {Table::time_entries, "tag_ids", R"(["not-a-uuid"])", false},
        {Table::time_entries, "tag_ids", "null", false},
        {Table::time_entries, "duration_s", "9007199254740991", true},
        {Table::time_entries, "duration_s", "9007199254740992", false},
        {Table::time_entries, "type", quoted("break"), true},
        {Table::time_entries, "type", quoted("pause"), false},
        {Table::time_entries, "source", quoted("desktop"), true},
        {Table::time_entries, "end_src", "null", true},
        {Table::time_entries, "custom_fields", "[]", false},
        {Table::time_entries, "location_start", "null", true},
        {Table::time_entries, "location_end", R"({"lat":1,"lng":2})", false},
        {Table::time_entries, "_txid", quoted("42"), true},
        {Table::time_entries, "_txid", "42", false},
        {Table::time_entries, "_hlc", R"({"*":")" + std::string(kStamp) + R"("})", true},
        {Table::time_entries, "_hlc",
         R"({"description":")" + std::string(kStamp) + R"(","end_at":")" + kStamp + R"("})", true},
        {Table::time_entries, "_hlc", R"({"colour":")" + std::string(kStamp) + R"("})", false},
        {Table::profiles, "full_name", quoted(""), true},
        {Table::profiles, "locale", quoted("e"), false},
        {Table::profiles, "locale", quoted("en"), true},
        {Table::profiles, "settings", "{}", true},
        {Table::devices, "protocol", "0", false},
        {Table::devices, "protocol", "1", true},
        {Table::custom_fields, "sort", "-3", true},
        {Table::custom_fields, "options", "{}", true},
        {Table::custom_fields, "options", R"({"choices":[]})", true},
        {Table::custom_fields, "options", R"({"choices":[)" + chars(100) + "]}", true},
        {Table::custom_fields, "options", R"({"choices":[)" + chars(101) + "]}", false},
        {Table::custom_field_project_defaults, "value", R"([1,"two",{"three":null}])", true},
        {Table::app_config, "value", "null", true},
        {Table::projects, "colour", quoted("#A0b1C2"), false},  // unknown column
        {Table::time_entries, "name", quoted("x"), false},      // a column of another table
    };
    for (const auto& c : cases) {
        const Json row = parseJson("{" + quoted(c.column) + ":" + c.value + "}");
        const auto reason = checkColumns(c.table, row);
        EXPECT_EQ(!reason, c.valid) << tableName(c.table) << "." << c.column << " = "
                                    << c.value.substr(0, 60) << ": " << reason.value_or("");
        if (reason) {
            EXPECT_EQ(reason->rfind(std::string(c.column) + ": ", 0), 0u) << *reason;
        }
    }
}

TEST(EntityModel, CompleteRowsPass) {
    const Json entry = parseJson(std::string(R"({
        "id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","workspace_id":")") +
                                 kWorkspace + R"(",
        "user_id":")" + kUser + R"(","project_id":null,"task_id":null,"description":"Review",
        "start_at":"2024-05-01T09:00:00Z","end_at":null,"duration_s":null,"billable":true,
        "tag_ids":[],"type":"regular","approval_status":"none","approval_request_id":null,
        "invoice_id":null,"custom_fields":{},"tz":"Europe/Berlin","source":"desktop",
        "source_ref":null,"end_src":null,"created_by":")" +
                                 kUser + R"(",
        "created_at":"2024-05-01T09:00:00.123Z","updated_at":"2024-05-01T09:00:00.123Z",
        "deleted_at":null,"_hlc":{"*":")" +
                                 kStamp + R"("},"_txid":"12345678901234567890"})");
    EXPECT_EQ(checkColumns(Table::time_entries, entry), std::nullopt);

    const Json workspace = edited(parseJson(std::string(R"({"id":")") + kWorkspace +
                                            R"(","name":" Acme ","slug":"acme",
            "owner_id":")" + kUser + R"(","currency":"EUR","timezone":"Europe/Berlin",
            "week_start":1})"),
                                  "settings", validSettings());
    EXPECT_EQ(checkColumns(Table::workspaces, workspace), std::nullopt);
    EXPECT_EQ(checkColumns(Table::time_entries, parseJson("[]")), "must be an object");
}

TEST(EntityModel, ErrorsNameTheColumnAndField) {
    const Json settings = edited(validSettings(), "rounding.minutes", Json(7));
    EXPECT_EQ(checkWorkspaceSettings(settings),
              "rounding.minutes: must be one of 1, 5, 6, 10, 12, 15, 30, 60");
    JsonObjectBuilder row;
    row.set(key::settings, settings);
    EXPECT_EQ(checkColumns(Table::workspaces, row.build()),
              "settings: rounding.minutes: must be one of 1, 5, 6, 10, 12, 15, 30, 60");
    EXPECT_EQ(checkColumns(Table::projects, parseJson(R"({"colour":"#A0b1C2"})")),
              "colour: unknown column");
    EXPECT_EQ(checkColumns(Table::time_entries, parseJson(R"({"end_at":"soon"})")),
              "end_at: must be a date-time or null");
}

// ---- Nested records -----------------------------------------------------------------------

TEST(EntityModel, WorkspaceSettingsRequireEveryField) {
    EXPECT_EQ(checkWorkspaceSettings(validSettings()), std::nullopt);
    std::vector<std::string> paths;
    collectPaths(validSettings(), "", paths);
    ASSERT_GT(paths.size(), 50u);
    for (const auto& path : paths) {
        const Json without = edited(validSettings(), path, std::nullopt);
        EXPECT_EQ(checkWorkspaceSettings(without), path + ": is missing");
    }
}

TEST(EntityModel, WorkspaceSettingsValues) {
    struct Case {
        const char* path;
        std::string value;
        bool valid;
    };
    const Case cases[] = {
        {"duration_format", quoted("hh:mm:ss"), true},
        {"duration_format", quoted("minutes"), false},
        {"rounding", "null", false},
        {"rounding", "[]", false},
        {"rounding.minutes", "60", true},
        {"rounding.minutes", "7", false},
        {"rounding.minutes", quoted("15"), false},
        {"rounding.mode", quoted("up"), true},
        {"required_fields.custom_field_ids", uuidList(50), true},
        {"required_fields.custom_field_ids", uuidList(51), false},
        {"lock.mode", quoted("older_than_days"), true},
        {"lock.date", quoted("2024-02-29"), true},
        {"lock.date", quoted("2025-02-29"), false},
        {"lock.date", quoted("2024-02-29T00:00:00Z"), false},
        {"lock.days", "3650", true},
        {"lock.days", "3651", false},
        {"lock.days", "0", false},
        {"approvals.period", quoted("semi_month"), true},
        {"approvals.period", quoted("quarter"), false},
        {"visibility.others_time", quoted("everyone"), true},
        {"creation.tasks", quoted("members"), false},
        {"billing_defaults.rate_minor", "0", true},
        {"billing_defaults.rate_minor", "-1", false},
        {"timers.auto_stop_hours", "999", true},
        {"timers.auto_stop_hours", "1000", false},
        {"features.gps", "null", false},
        {"branding.accent_color", "null", true},
        {"branding.accent_color", quoted("#abc"), false},
        {"branding.logo_path", chars(512), true},
        {"branding.logo_path", chars(513), false},
        {"timesheet_default_start", quoted("23:59"), true},
        {"timesheet_default_start", quoted("24:00"), false},
        {"timesheet_default_start", quoted("9:00"), false},
        {"manager_rights.view_invoices", "1", false},
        {"unknown_extra", "1", true},
    };
    for (const auto& c : cases) {
        const auto reason =
            checkWorkspaceSettings(edited(validSettings(), c.path, parseJson(c.value)));
        EXPECT_EQ(!reason, c.valid) << c.path << " = " << c.value.substr(0, 60);
        if (reason) {
            EXPECT_EQ(reason->rfind(std::string(c.path) + ": ", 0), 0u) << *reason;
        }
    }
    EXPECT_EQ(checkWorkspaceSettings(parseJson("[]")), "must be an object");
}

TEST(EntityModel, EstimateValues) {
    struct Case {
        const char* field;
        std::string value;
        bool valid;
    };
    const Case cases[] = {
        {"type", quoted("money"), true},
        {"type", quoted("budget"), false},
        {"source", quoted("tasks"), true},
        {"seconds", "null", true},
        {"seconds", "-1", false},
        {"amount_minor", "150000", true},
        {"reset", quoted("monthly"), true},
        {"reset", quoted("weekly"), false},
        {"alert_pct", "[]", true},
        {"alert_pct", numberList(5, 100), true},
        {"alert_pct", numberList(6, 100), false},
        {"alert_pct", "[1, 1000]", true},
        {"alert_pct", "[0]", false},
        {"alert_pct", "[1001]", false},
        {"alert_pct", "[50.5]", false},
        {"alert_pct", "null", false},
    };
    for (const auto& c : cases) {
        const auto reason = checkEstimate(edited(validEstimate(), c.field, parseJson(c.value)));
        EXPECT_EQ(!reason, c.valid) << c.field << " = " << c.value;
    }
    EXPECT_EQ(checkEstimate(validEstimate()), std::nullopt);
    EXPECT_EQ(checkEstimate(edited(validEstimate(), "alert_pct", std::nullopt)),
              "alert_pct: is missing");
}

TEST(EntityModel, LocationBounds) {
    struct Case {
        const char* location;
        bool valid;
    };
    const Case cases[] = {
        {R"({"lat":52.5,"lng":13.4,"accuracy_m":12.5})", true},
        {R"({"lat":90,"lng":-180,"accuracy_m":0})", true},
        {R"({"lat":-90,"lng":180,"accuracy_m":1e6})", true},
        {R"({"lat":90.01,"lng":0,"accuracy_m":0})", false},
        {R"({"lat":0,"lng":-180.5,"accuracy_m":0})", false},
        {R"({"lat":0,"lng":0,"accuracy_m":-1})", false},
        {R"({"lat":"52.5","lng":0,"accuracy_m":0})", false},
        {R"({"lat":0,"lng":0})", false},
        {R"([0,0,0])", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!checkLocation(parseJson(c.location)), c.valid) << c.location;
    }
}

// ---- Streams and visibility ---------------------------------------------------------------

TEST(EntityModel, RowStream) {
    struct Case {
        Table table;
        std::string row;
        std::optional<std::string> stream;
    };
    const std::string ws = kWorkspace;
    const Case cases[] = {
        {Table::profiles, R"({"id":"u"})", ""},
        {Table::memberships, R"({"workspace_id":")" + ws + R"("})", ""},
        {Table::notifications, "{}", ""},
        {Table::workspaces, R"({"id":")" + ws + R"("})", ws},
        {Table::workspaces, R"({"workspace_id":")" + ws + R"("})", std::nullopt},
        {Table::time_entries, R"({"id":"e","workspace_id":")" + ws + R"("})", ws},
        {Table::custom_field_project_defaults, R"({"workspace_id":")" + ws + R"("})", ws},
        {Table::time_entries, R"({"id":"e"})", std::nullopt},
        {Table::time_entries, R"({"workspace_id":null})", std::nullopt},
        {Table::time_entries, R"({"workspace_id":7})", std::nullopt},
        {Table::user_groups, R"({"workspace_id":")" + ws + R"("})", std::nullopt},
        {Table::invitations, R"({"workspace_id":")" + ws + R"("})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rowStream(c.table, parseJson(c.row)), c.stream)
            << tableName(c.table) << " " << c.row;
    }
}

TEST(EntityModel, RowVisibleToUser) {
    struct Case {
        Table table;
        std::string row;
        bool visible;
    };
    const std::string me = kUser, other = kOther, ws = kWorkspace;
    const Case cases[] = {
        {Table::time_entries, R"({"user_id":")" + me + R"(","workspace_id":")" + ws + R"("})",
         true},
        {Table::time_entries, R"({"user_id":")" + other + R"(","workspace_id":")" + ws + R"("})",
         false},
        {Table::time_entries, R"({"workspace_id":")" + ws + R"("})", false},
        {Table::profiles, R"({"id":")" + me + R"("})", true},
        {Table::profiles, R"({"id":")" + other + R"(","user_id":")" + me + R"("})", false},
        {Table::memberships, R"({"user_id":")" + me + R"("})", true},
        {Table::memberships, R"({"user_id":")" + other + R"("})", false},
        {Table::notifications, R"({"user_id":")" + other + R"("})", false},
        {Table::workspaces, R"({"id":")" + ws + R"(","owner_id":")" + other + R"("})", true},
        {Table::projects, R"({"workspace_id":")" + ws + R"("})", true},
        {Table::clients, R"({"workspace_id":")" + ws + R"("})", true},
        {Table::tasks, R"({"workspace_id":")" + ws + R"(","user_id":")" + other + R"("})", true},
        {Table::user_group_members, R"({"user_id":")" + me + R"("})", false},
        {Table::invitations, R"({"workspace_id":")" + ws + R"("})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rowVisible(c.table, parseJson(c.row), me), c.visible)
            << tableName(c.table) << " " << c.row;
    }
}
