#pragma once

// The data model shared by every client and the backend: tables, their columns and value types,
// enumerations, nested records and the table registry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json.h"

namespace orvanta::contracts {

// Every table the registry knows. The first fifteen are the replicated ones, in the protocol's
// entity order.
enum class Table : uint8_t {
    profiles,
    workspaces,
    memberships,
    user_groups,
    user_group_members,
    manager_scopes,
    clients,
    projects,
    project_access,
    tasks,
    tags,
    custom_fields,
    custom_field_project_defaults,
    time_entries,
    notifications,
    invitations,
    devices,
    app_config,
    sync_meta,
};
inline constexpr size_t kTableCount = 19;
inline constexpr size_t kReplicatedTableCount = 15;

std::string_view tableName(Table table);
std::optional<Table> tableFromName(std::string_view name);
// One of the fifteen replicated tables (the protocol's entity names).
std::optional<Table> entityFromName(std::string_view name);
constexpr bool isReplicated(Table table) {
    return static_cast<size_t>(table) < kReplicatedTableCount;
}

enum class WritePath : uint8_t { mutation, rpc, none };
enum class StreamGroup : uint8_t { none, user, workspace };
enum class PullScope : uint8_t { visible, own };

// A column's value type. `check` answers nothing when the value fits, else the reason.
struct ColumnType {
    enum class Kind : uint8_t {
        uuid,
        dateTime,
        date,
        clockTime,
        txid,
        hlcMap,
        jsonValue,
        jsonObject,
        name,
        text,  // at most maxLength code units (minLength at least)
        currency,
        colour,
        timeZone,
        slug,
        integer,  // within [min, max]
        boolean,
        enumeration,  // one of `values`
        uuidList,     // at most maxLength UUIDs
        workspaceSettings,
        estimate,
        location,
        customFieldOptions,
        hidden,  // kept by the backend only; any value
    };

    Kind kind = Kind::jsonValue;
    bool nullable = false;
    int64_t min = 0;
    int64_t max = 0;
    size_t minLength = 0;
    size_t maxLength = 0;
    std::span<const std::string_view> values;

    std::optional<std::string> check(JsonView value) const;
};

struct Column {
    Key key;
    ColumnType type;
    bool optional = false;  // may be missing from a row
    bool hidden = false;    // never readable by clients
};

struct TableSchema {
    Table table;
    std::string_view name;
    std::span<const Column> columns;  // registry order, common columns included
    bool synced = false;
    WritePath writePath = WritePath::none;
    struct Rights {
        std::vector<Key> select;
        std::vector<Key> insert;
        std::vector<Key> update;
    } authenticated;
    struct AnonRights {
        std::vector<Key> select;
    } anon;
    StreamGroup stream = StreamGroup::none;
    PullScope pullScope = PullScope::visible;
    // What a row of this table cannot be without: an upsert creates one only when these are
    // given (a time entry needs its start; a tag, its name).
    std::vector<Key> requiredToCreate;

    const Column* column(Key key) const;
    bool hasColumn(Key key) const { return column(key) != nullptr; }
};

const TableSchema& tableSchema(Table table);

// The tables of each pulled stream group, in pull order.
std::span<const Table> userGroupTables();
std::span<const Table> workspaceGroupTables();

// Enumerations, in their declared order.
namespace enums {
extern const std::span<const std::string_view> entryType;
extern const std::span<const std::string_view> entrySource;
extern const std::span<const std::string_view> endSource;
extern const std::span<const std::string_view> approvalStatus;
extern const std::span<const std::string_view> role;
extern const std::span<const std::string_view> membershipStatus;
extern const std::span<const std::string_view> devicePlatform;
extern const std::span<const std::string_view> dateFormat;
extern const std::span<const std::string_view> timeFormat;
extern const std::span<const std::string_view> theme;
extern const std::span<const std::string_view> durationFormat;
extern const std::span<const int64_t> roundingMinutes;
extern const std::span<const std::string_view> roundingMode;
extern const std::span<const std::string_view> creationRight;
extern const std::span<const std::string_view> notificationType;
}  // namespace enums

// Nested records: nothing when the value fits, else the reason naming the field.
std::optional<std::string> checkWorkspaceSettings(JsonView value);
std::optional<std::string> checkEstimate(JsonView value);
std::optional<std::string> checkLocation(JsonView value);

// The stream a row belongs to: "" for the user stream, the workspace id for a workspace
// stream; nothing for tables outside both groups or a row without the id it needs.
std::optional<std::string> rowStream(Table table, JsonView row);

// Whether a row belongs in the replica of `userId`.
bool rowVisible(Table table, JsonView row, std::string_view userId);

// Whether the table's readers may read `row` as it stands: it holds no hidden column and no key
// the table does not have.
bool rowReadableWhole(Table table, JsonView row);

// Checks every column of `row` present in the table against its type; nothing when all fit,
// else "<column>: <reason>". Unknown columns are refused.
std::optional<std::string> checkColumns(Table table, JsonView row);

}  // namespace orvanta::contracts
