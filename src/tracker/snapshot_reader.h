#pragma once

// How the service reads a snapshot out of a user's engine: the views never need this, only the
// values of snapshot.h.

#include <optional>
#include <string>

#include "contracts/json.h"
#include "tracker/snapshot.h"

namespace orvanta::sync {
class SyncEngine;
}

namespace orvanta::tracker {

EntryView entryView(const contracts::Row& row);

// What a workspace's settings say of the entries the user writes there.
class WorkspaceRules {
public:
    WorkspaceRules(const sync::SyncEngine& engine, const std::string& userId,
                   const std::string& workspaceId);
    // Valid while this object lives.
    contracts::EntryWriteContext context() const;
    // The entry's view, with whether the workspace keeps it from being changed.
    EntryView view(const contracts::Row& row) const;

private:
    contracts::Row workspace_;
    bool manager_ = false;
    int64_t now_ = 0;
};

// The user's default workspace: the profile's choice when it is one of the user's active
// memberships, else the first of them.
std::optional<std::string> defaultWorkspace(const sync::SyncEngine& engine,
                                            const std::string& userId);

// The user's running entry, in any workspace: the first in the replica's order.
std::optional<EntryView> runningEntry(const sync::SyncEngine& engine, const std::string& userId);

// A page of the user's stopped entries of `workspaceId` that start before `beforeMs` (from the
// latest without it), grouped by day in `zone`; `now` is the corrected clock.
HistoryPage historyPage(const sync::SyncEngine& engine, const std::string& userId,
                        const std::string& workspaceId, std::optional<int64_t> beforeMs,
                        int64_t now, const std::string& zone);

// The fields of a signed-in snapshot, read from the user's engine at `localNow` in `zone`;
// `idle` is the stored idle record, if any.
Snapshot signedInSnapshot(const sync::SyncEngine& engine, const std::string& userId,
                          std::optional<std::string> email, int64_t localNow,
                          const std::string& zone, std::optional<contracts::Json> idle);

}  // namespace orvanta::tracker
