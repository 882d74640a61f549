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

namespace orvanta::tracker {

// The stored record of a write.
contracts::Json requireWritten(const sync::WriteResult& written);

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

// Writes an idle resolution's plan for `entry` in order: the stored records. `newId` names a
// break entry from the engine's time (default: a random version-7 id).
std::vector<contracts::Json> writeIdlePlan(sync::SyncEngine& engine, const EntryView& entry,
                                           const std::vector<PlannedOperation>& plan,
                                           const std::function<std::string(int64_t)>& newId = {});

}  // namespace orvanta::tracker
