#pragma once

// The engine writes behind the service's timer commands and idle resolutions, made on a user's
// engine directly. A refused write throws std::runtime_error with the engine's message; the
// writes made before it stay.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contracts/entry_rules.h"
#include "contracts/json.h"
#include "sync/sync_engine.h"
#include "tracker/idle.h"
#include "tracker/snapshot.h"
#include "tracker/tracker_service.h"

namespace orvanta::tracker {

// The stored record of a write.
contracts::Json requireWritten(const sync::WriteResult& written);

// A description as entries keep it: trimmed at both ends, then cut to what one may hold.
std::string cleanDescription(const std::string& text);

// A new timer copying an entry's description, project, task, tags and billable flag; a break
// continues as "regular".
sync::StartTimerFields continuationOf(const EntryView& entry, std::optional<std::string> startAt);

// Stops the user's running entry, whichever device started it: its record, or nothing when no
// entry runs.
std::optional<contracts::Json> stopRunningEntry(sync::SyncEngine& engine,
                                                const std::string& userId);

// Why the workspace's settings refuse a write of an entry of `workspaceId` by `userId`, or
// nothing: `before` is the stored entry (absent for a new one), `after` the entry as written.
std::optional<contracts::EntryRefusal> entryWriteRefusal(const sync::SyncEngine& engine,
                                                         const std::string& userId,
                                                         const std::string& workspaceId,
                                                         contracts::JsonView before,
                                                         contracts::JsonView after);

// The corrections behind the tracker's commands, each held to the workspace's settings
// (EntryRefused when they do not allow it) and answering the stored record, or nothing when
// there was nothing to write. Entries of other users, and unknown ones, are left alone.
// `newId` names new entries from the engine's time (default: a random version-7 id).
//
// Writes only the columns that change; an edited end is marked "edit". A running entry's end
// is not edited: it ends by being stopped.
std::optional<contracts::Json> editEntry(sync::SyncEngine& engine, const std::string& userId,
                                         const command::EditEntry& edit);
// A stopped entry in `workspaceId`.
contracts::Json addEntry(sync::SyncEngine& engine, const std::string& userId,
                         const std::string& workspaceId, const command::AddEntry& entry,
                         const std::function<std::string(int64_t)>& newId = {});
// Deletes the entry, or stops it when it runs and the deletion is not confirmed.
std::optional<contracts::Json> deleteEntry(sync::SyncEngine& engine, const std::string& userId,
                                           const command::DeleteEntry& deletion);
// A deletion is for good on every device: the entry comes back as a copy of what it was.
std::optional<contracts::Json> restoreEntry(sync::SyncEngine& engine, const std::string& userId,
                                            const std::string& entryId,
                                            const std::function<std::string(int64_t)>& newId = {});

// Writes an idle resolution's plan for `entry` in order: the stored records. `newId` names a
// break entry from the engine's time (default: a random version-7 id).
std::vector<contracts::Json> writeIdlePlan(sync::SyncEngine& engine, const EntryView& entry,
                                           const std::vector<PlannedOperation>& plan,
                                           const std::function<std::string(int64_t)>& newId = {});

}  // namespace orvanta::tracker
