#pragma once

// What every view and the tray show of the tracker: immutable values built afresh for each
// publication, holding no reference back to the service.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/entry_rules.h"
#include "contracts/json.h"
#include "contracts/sync_protocol.h"

namespace orvanta::tracker {

enum class AuthState { loading, signed_out, signed_in };

// A time entry as views show it.
struct EntryView {
    std::string id;
    std::string workspaceId;
    std::optional<std::string> projectId;
    std::optional<std::string> taskId;
    std::string description;
    std::string startAt;
    std::optional<std::string> endAt;
    bool billable = false;
    std::vector<std::string> tagIds;
    std::string type;  // "regular" or "break"
    // Stopped with its end before its start (edits of start and end on two devices could merge
    // so): shown for the person to fix, counted as no time.
    bool needsFixing = false;
    // Why the workspace keeps the entry from being changed (its lock, an approval), if it does.
    std::optional<contracts::EntryRefusalReason> readOnly;
    friend bool operator==(const EntryView&, const EntryView&) = default;
};

// A task of one of the workspace's projects, or a tag of the workspace.
struct NamedChoice {
    std::string id;
    std::string name;
    std::string projectId;  // tasks only
    friend bool operator==(const NamedChoice&, const NamedChoice&) = default;
};

struct ProjectChoice {
    std::string id;
    std::string name;
    std::string color;
    std::optional<std::string> clientName;
    friend bool operator==(const ProjectChoice&, const ProjectChoice&) = default;
};

struct WorkspaceChoice {
    std::string id;
    std::string name;
    friend bool operator==(const WorkspaceChoice&, const WorkspaceChoice&) = default;
};

struct SyncState {
    int pending = 0;
    bool syncing = false;
    bool offline = false;
    bool failed = false;
    bool updateRequired = false;
    friend bool operator==(const SyncState&, const SyncState&) = default;
};

struct Snapshot {
    bool configured = false;
    AuthState auth = AuthState::loading;
    std::optional<std::string> email;
    bool linkPending = false;
    std::optional<std::string> linkError;
    std::vector<WorkspaceChoice> workspaces;
    std::optional<std::string> workspaceId;
    std::vector<ProjectChoice> projects;
    std::vector<NamedChoice> tasks;  // the default workspace's active tasks, by name
    std::vector<NamedChoice> tags;   // the default workspace's tags, by name
    // What the default workspace requires of a saved entry: "project_id", "task_id",
    // "description", "tag_ids".
    std::vector<std::string> requiredFields;
    std::optional<EntryView> running;
    std::vector<EntryView> recent;
    int64_t todayStoppedS = 0;
    std::string today;  // "YYYY-MM-DD" in the local time zone
    std::vector<std::string> pendingIds;
    SyncState sync;
    int64_t clockOffsetMs = 0;
    std::optional<contracts::Json> idle;  // the stored idle record, when it concerns `running`
};

// How many stopped entries a snapshot lists.
inline constexpr size_t kRecentEntries = 10;

// One local day of the history.
struct HistoryDay {
    std::string date;   // "YYYY-MM-DD" in the local time zone
    int64_t workS = 0;  // the regular entries' time; breaks and entries to fix count none
    std::vector<EntryView> entries;  // latest start first
    friend bool operator==(const HistoryDay&, const HistoryDay&) = default;
};

// A page of the default workspace's stopped entries, whole days at a time, read apart from the
// snapshot so that a long history is never in every snapshot.
struct HistoryPage {
    std::vector<HistoryDay> days;  // latest first
    // On the first page: the stopped work time of the week so far (the week starts on the
    // profile's `week_start`).
    std::optional<int64_t> weekWorkS;
    // Where the next page begins (its entries start before this); none after the last.
    std::optional<int64_t> nextBeforeMs;
    friend bool operator==(const HistoryPage&, const HistoryPage&) = default;
};

// A history page holds whole days of at least this many entries, while there are any.
inline constexpr size_t kHistoryPageEntries = 40;

// The platform's IANA zone name, "UTC" when it gives none.
std::string localTimeZone();
// "YYYY-MM-DD" of an instant in an IANA zone.
std::string dateKey(int64_t ms, const std::string& zone);

}  // namespace orvanta::tracker
