/*
 * Keeps one table's rows in slots found through a hash table, and builds from two such layers a
 * store that replays pending mutations over server rows. A rebuild applies the outbox records
 * through an accessor that writes to a scratch layer, then moves into the view the rows that
 * differ, so base is never written by a replay. A new record takes a shorter path and is written
 * straight to the view. The overlay links the two paths: it names the rows that mutations wrote,
 * so the next rebuild knows which view rows may have to go back to their base version. Callers
 * store or delete base rows first and then pass the returned keys to the rebuild.
 */
#include "sync/replica_store.h"

#include <limits>

#include <stdexcept>

#include "contracts/datetime.h"
#include "contracts/hlc.h"
#include "contracts/known_keys.h"

namespace orvanta::sync {

namespace key = contracts::key;
using contracts::JsonObjectBuilder;

namespace {

// Both this floor and the half-dead test in `remove` must be passed: 60 slots with 32 dead stay as
// they are, and with 33 dead they are compacted.
constexpr size_t kMinDeadSlotsToCompact = 32;

std::string idOf(const Row& row) {
    return rowIdText(row[key::id]);
}

// Applies records over base without touching it: writes land in a scratch layer, reads see
// scratch first. Iteration yields the scratch rows (in first-write order), then the base rows
// that scratch does not shadow.
class ScratchAccessor final : public RowAccessor {
public:
    ScratchAccessor(const Layer& base, Layer& scratch,
                    std::vector<std::pair<Table, std::string>>& written)
        : base_(base), scratch_(scratch), written_(written) {}

    Row get(Table table, std::string_view id) const override {
        if (Row row = scratch_[table].get(id)) return row;
        return base_[table].get(id);
    }

    void put(Table table, Row row) override {
        // The id is copied out first because the row is moved away below.
        std::string id = idOf(row);
        // Checked before the write, so a row that several records change is listed once, at its
        // first write.
        if (!scratch_[table].get(id)) written_.emplace_back(table, id);
        scratch_[table].put(id, std::move(row));
    }

    void forEach(Table table, const std::function<bool(const Row&)>& visit) const override {
        // The inner `forEach` returns nothing, so this flag carries a visitor's stop out of the
        // scratch pass and keeps the base pass from starting.
        bool go = true;
        scratch_[table].forEach([&](const Row& row) { return go = visit(row); });
        if (!go) return;
        const TableRows& shadow = scratch_[table];
        base_[table].forEach([&](const Row& row) {
            // The emptiness test spares building an id string per row; a shadowed row returns true
            // so that the walk goes on past it.
            return shadow.empty() || !shadow.get(idOf(row)) ? visit(row) : true;
        });
    }

    Row firstRunningEntry(std::string_view workspaceId, std::string_view userId) const override {
        Row found;
        scratch_[Table::time_entries].forEachRunning(workspaceId, userId, [&](const Row& row) {
            // Every candidate is compared, since the visit goes by slot order while the winner is
            // decided by `runsFirst`.
            if (!found || runsFirst(row, found)) found = row;
            return true;
        });
        // A base entry that scratch shadows counts as its scratch version, seen above.
        const TableRows& shadow = scratch_[Table::time_entries];
        base_[Table::time_entries].forEachRunning(workspaceId, userId, [&](const Row& row) {
            if (shadow.empty() || !shadow.get(idOf(row))) {
                if (!found || runsFirst(row, found)) found = row;
            }
            return true;
        });
        return found;
    }

private:
    const Layer& base_;
    Layer& scratch_;
    std::vector<std::pair<Table, std::string>>& written_;
};

// Applies a new record straight onto the view, remembering what it wrote.
class ViewAccessor final : public RowAccessor {
public:
    ViewAccessor(Layer& view, RowKeySet& overlay, TableSet& written)
        : view_(view), overlay_(overlay), written_(written) {}

    Row get(Table table, std::string_view id) const override { return view_[table].get(id); }

    void put(Table table, Row row) override {
        std::string id = idOf(row);
        // Marking the key makes the next rebuild examine this row, which is how the write is
        // undone if its record is no longer in the outbox.
        overlay_.insert(rowKey(table, id));
        written_.insert(table);
        view_[table].put(id, std::move(row));
    }

    void forEach(Table table, const std::function<bool(const Row&)>& visit) const override {
        view_[table].forEach(visit);
    }

    Row firstRunningEntry(std::string_view workspaceId, std::string_view userId) const override {
        Row found;
        view_[Table::time_entries].forEachRunning(workspaceId, userId, [&](const Row& row) {
            if (!found || runsFirst(row, found)) found = row;
            return true;
        });
        return found;
    }

private:
    Layer& view_;
    RowKeySet& overlay_;
    TableSet& written_;
};

}  // namespace

std::string rowKey(Table table, std::string_view id) {
    std::string out(contracts::tableName(table));
    out.push_back('\n');
    out.append(id);
    return out;
}

// Splits at the first newline, so an id may itself contain newlines. The returned id is a view
// into `key` and is valid only as long as that text is.
std::optional<std::pair<Table, std::string_view>> splitRowKey(std::string_view key) {
    const size_t newline = key.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    auto table = contracts::tableFromName(key.substr(0, newline));
    if (!table) return std::nullopt;
    return std::pair{*table, key.substr(newline + 1)};
}

// --- TableRows ---------------------------------------------------------------------------

namespace {

// Whether the row's id reads as `id`.
bool hasId(const Row& row, std::string_view id) {
    JsonView own = row[key::id];
    return own.isString() ? own.asString() == id : rowIdText(own) == id;
}

}  // namespace

// Must hash the same text that callers pass to `put` and `get`; otherwise a row would be lost to
// lookups after the buckets are rebuilt.
size_t TableRows::hashOfRow(const Row& row) {
    JsonView id = row[key::id];
    return id.isString() ? hashOf(id.asString()) : hashOf(rowIdText(id));
}

// Linear probing from the hash's low bits. The mask works only because capacities are powers of
// two, and the loop ends only because `reserveBucket` keeps some buckets empty.
std::optional<size_t> TableRows::findBucket(std::string_view id, size_t hash) const {
    if (buckets_.empty()) return std::nullopt;
    const size_t mask = buckets_.size() - 1;
    const uint32_t tag = tagOf(hash);
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Bucket& bucket = buckets_[at];
        // An empty bucket proves the id absent. A freed one does not, since the id may have been
        // placed beyond it while it was occupied.
        if (bucket.slot == 0) return std::nullopt;
        // The order of the tests matters: a freed bucket has no slot to read, and the tag rejects
        // most other ids before any text is compared.
        if (bucket.slot != kRemoved && bucket.tag == tag && hasId(slots_[bucket.slot - 1], id)) {
            return at;
        }
    }
}

// Does not look for duplicates: the id must be absent and a bucket free. Freed buckets are passed
// over, not reused, so `usedBuckets_` grows with each insert until a rebuild.
void TableRows::insertBucket(uint32_t slot, size_t hash) {
    const size_t mask = buckets_.size() - 1;
    size_t at = hash & mask;
    while (buckets_[at].slot != 0) at = (at + 1) & mask;
    buckets_[at] = Bucket{slot + 1, tagOf(hash)};
    ++usedBuckets_;
}

void TableRows::reserveBucket() {
    // At most seven eighths in use, so every probe ends at an empty bucket soon.
    if ((usedBuckets_ + 1) * 8 <= buckets_.size() * 7) return;
    // With 16 buckets the 14th use still fits (112 <= 112), while the 15th (120 > 112) rebuilds.
    // If all 14 are live, 30 > 16 gives 32 buckets; if most were freed, the capacity can stay at
    // 16 and the rebuild just clears them out.
    size_t capacity = 16;
    while ((live_ + 1) * 2 > capacity) capacity *= 2;
    rebuildBuckets(capacity);
}

void TableRows::rebuildBuckets(size_t capacity) {
    buckets_.assign(capacity, Bucket{});
    usedBuckets_ = 0;
    for (uint32_t at = 0; at < slots_.size(); ++at) {
        if (slots_[at]) insertBucket(at, hashOfRow(slots_[at]));
    }
}

Row TableRows::get(std::string_view id) const {
    const auto bucket = findBucket(id, hashOf(id));
    return bucket ? slots_[buckets_[*bucket].slot - 1] : Row();
}

void TableRows::put(std::string_view id, Row row) {
    put(id, hashOf(id), std::move(row));
}

// Replaces a row in its slot or appends a new one. `hash` must be `hashOf(id)`, because it picks
// both the bucket and the tag.
void TableRows::put(std::string_view id, size_t hash, Row row) {
    if (const auto bucket = findBucket(id, hash)) {
        const uint32_t at = buckets_[*bucket].slot - 1;
        // The old row is kept until the indexes are updated, since their old keys are worked out
        // from its contents.
        Row before = std::exchange(slots_[at], row);
        indexEntry(at, before, row);
        return;
    }
    // Dead slots count too. The limit keeps slot plus one below `kRemoved` in the 24-bit field,
    // and throwing here leaves the table unchanged.
    if (slots_.size() >= kMaxSlots) throw std::length_error("a replica table is full");
    // Has to come before the row is appended: a rebuild walks all slots and would already add a
    // bucket for the new row, which `insertBucket` would then add again.
    reserveBucket();
    const auto at = static_cast<uint32_t>(slots_.size());
    slots_.push_back(row);
    insertBucket(at, hash);
    ++live_;
    indexEntry(at, Row(), row);
}

bool TableRows::remove(std::string_view id) {
    const auto bucket = findBucket(id, hashOf(id));
    if (!bucket) return false;
    const uint32_t at = buckets_[*bucket].slot - 1;
    // Marked freed rather than empty, so probes for ids stored further along still get past it.
    buckets_[*bucket].slot = kRemoved;
    Row before = std::exchange(slots_[at], Row());
    --live_;
    // Runs before a possible compaction, while the slot number is still the one the indexes hold.
    indexEntry(at, before, Row());
    const size_t dead = slots_.size() - live_;
    if (dead > kMinDeadSlotsToCompact && dead * 2 > slots_.size()) compact();
    return true;
}

void TableRows::forEachRunning(std::string_view workspaceId, std::string_view userId,
                               const std::function<bool(const Row&)>& visit) const {
    // Without the index all rows are scanned. Both ways visit in ascending slot order, so callers
    // see the same sequence.
    if (!tracksRunning_) {
        forEach([&](const Row& row) {
            return isRunningEntryOf(row, workspaceId, userId) ? visit(row) : true;
        });
        return;
    }
    auto it = running_.find(entryKey(workspaceId, userId));
    if (it == running_.end()) return;
    // `visit` must not change this table, as the loop walks the live index set.
    for (uint32_t at : it->second) {
        // The key joins two texts; re-checking keeps a crafted id from matching another pair.
        const Row& row = slots_[at];
        if (isRunningEntryOf(row, workspaceId, userId) && !visit(row)) return;
    }
}

// The joined text is not unique: ("a\nb", "c") and ("a", "b\nc") both give "a\nb\nc". Readers of
// the indexes therefore check the row's own ids again.
std::string TableRows::entryKey(std::string_view workspaceId, std::string_view userId) {
    std::string out(workspaceId);
    out.push_back('\n');
    out.append(userId);
    return out;
}

// Depends on the row alone, so a row yields the same key when it leaves the index as when it
// entered. A null row gives nothing, which lets `indexEntry` treat inserts and removals alike.
std::optional<std::string> TableRows::runningKeyOf(const Row& row) {
    // Nearly every entry has ended: that one lookup settles them.
    if (!row || !row[key::end_at].isNull()) return std::nullopt;
    JsonView workspaceId = row[key::workspace_id];
    JsonView userId = row[key::user_id];
    if (!workspaceId.isString() || !userId.isString()) return std::nullopt;
    if (!isRunningEntryOf(row, workspaceId.asString(), userId.asString())) return std::nullopt;
    return entryKey(workspaceId.asString(), userId.asString());
}

std::optional<int64_t> TableRows::stoppedPlaceOf(const Row& row, std::string& owner) {
    if (!row || !row[key::end_at].isString() || !row[key::deleted_at].isNull()) return std::nullopt;
    JsonView workspaceId = row[key::workspace_id];
    JsonView userId = row[key::user_id];
    if (!workspaceId.isString() || !userId.isString()) return std::nullopt;
    const auto start = contracts::parseDateTime(row[key::start_at].asString());
    if (!start) return std::nullopt;
    // Must build the same text as `entryKey`, which `forEachStopped` uses for its lookup. It is
    // written only once the row is known to belong in the index.
    owner.assign(workspaceId.asString());
    owner.push_back('\n');
    owner.append(userId.asString());
    // Negated so that ascending order puts the latest first: starts 3000 and 5000 become -3000 and
    // -5000, and -5000 comes first.
    return -*start;
}

// Takes the slot out under the old row's keys and puts it in under the new row's; a null row
// stands for no row on that side.
void TableRows::indexEntry(uint32_t slot, const Row& before, const Row& after) {
    if (!tracksRunning_) return;
    if (auto old = runningKeyOf(before)) {
        // The key is expected to be present, because the row was indexed when it was put. Tracking
        // must therefore be switched on before the table gets its first row.
        auto it = running_.find(*old);
        it->second.erase(slot);
        if (it->second.empty()) running_.erase(it);
    }
    if (auto now = runningKeyOf(after)) running_[*now].insert(slot);
    // Reached only when running entries are tracked, so stopped tracking has no effect without it.
    if (!tracksStopped_) return;
    if (auto place = stoppedPlaceOf(before, ownerKey_)) {
        auto it = stopped_.find(ownerKey_);
        it->second.erase(*place, slot);
        if (it->second.empty()) stopped_.erase(it);
    }
    if (auto place = stoppedPlaceOf(after, ownerKey_)) {
        auto it = stopped_.find(ownerKey_);
        if (it == stopped_.end()) it = stopped_.try_emplace(ownerKey_).first;
        it->second.insert(*place, slot);
    }
}

Row TableRows::firstRunningOf(std::string_view userId) const {
    std::optional<uint32_t> first;
    auto consider = [&](uint32_t at) {
        const Row& row = slots_[at];
        // Checks everything again because the scan below passes in every row, and because an owner
        // key can match by its text alone.
        if (row[key::user_id].asString() == userId && row[key::end_at].isNull() &&
            row[key::deleted_at].isNull() && (!first || at < *first)) {
            first = at;
        }
    };
    if (tracksRunning_) {
        for (const auto& [owner, slots] : running_) {
            // The user id must be the whole last part: for user "7" the key "w\n17" ends with "7"
            // but has "1" before it and is skipped. The size test keeps the index from going below
            // zero.
            if (!owner.ends_with(userId) || owner.size() <= userId.size() ||
                owner[owner.size() - userId.size() - 1] != '\n') {
                continue;
            }
            for (uint32_t at : slots) consider(at);
        }
    } else {
        for (uint32_t at = 0; at < slots_.size(); ++at) {
            if (slots_[at]) consider(at);
        }
    }
    return first ? slots_[*first] : Row();
}

void TableRows::forEachStopped(std::string_view workspaceId, std::string_view userId,
                               const std::function<bool(const Row&)>& visit,
                               std::optional<int64_t> startBeforeMs) const {
    auto it = stopped_.find(entryKey(workspaceId, userId));
    if (it == stopped_.end()) return;
    // Places are starts negated: a start before the bound is a place after its negation.
    const int64_t from = startBeforeMs ? 1 - *startBeforeMs : std::numeric_limits<int64_t>::min();
    it->second.forEachFrom(from, [&](uint32_t at) {
        const Row& row = slots_[at];
        // As for running entries: the joined key could be matched by a crafted pair.
        if (row[key::workspace_id].asString() != workspaceId ||
            row[key::user_id].asString() != userId) {
            return true;
        }
        return visit(row);
    });
}

// Closes the gaps while keeping the rows' order. Slot numbers change, so buckets and both indexes,
// which hold those numbers, are all built anew.
void TableRows::compact() {
    std::erase_if(slots_, [](const Row& row) { return !row; });
    running_.clear();
    stopped_.clear();
    size_t capacity = 16;
    while (live_ * 2 > capacity) capacity *= 2;
    rebuildBuckets(capacity);
    for (uint32_t at = 0; at < slots_.size(); ++at) indexEntry(at, Row(), slots_[at]);
}

// --- RowKeySet ---------------------------------------------------------------------------

bool RowKeySet::insert(std::string key) {
    if (members_.contains(key)) return false;
    // Copied into the set before the key is moved into the ordered list.
    members_.insert(key);
    order_.push_back(std::move(key));
    return true;
}

// --- ReplicaStore ------------------------------------------------------------------------

ReplicaStore::ReplicaStore(ContextOf ctx) : ctx_(std::move(ctx)) {
    // Done here so that it precedes the first `load`; base and scratch layers go without this
    // index.
    view_[Table::time_entries].trackStoppedEntries();
}

void ReplicaStore::load(Table table, Row row) {
    // Opening loads every row: a string id is read in place rather than copied.
    JsonView id = row[key::id];
    const std::string converted = id.isString() ? std::string() : rowIdText(id);
    const std::string_view text = id.isString() ? id.asString() : converted;
    const size_t hash = TableRows::hashOf(text);
    // Both layers receive the same shared row, so a later rebuild finds them identical by object
    // and reports no change.
    base_[table].put(text, hash, row);
    view_[table].put(text, hash, std::move(row));
}

// The view stays as it was until the returned key is passed to `rebuild` as changed.
std::string ReplicaStore::setBase(Table table, Row row) {
    std::string id = idOf(row);
    base_[table].put(id, std::move(row));
    return rowKey(table, id);
}

std::string ReplicaStore::deleteBase(Table table, std::string_view id) {
    base_[table].remove(id);
    return rowKey(table, id);
}

// Replays the outbox into scratch first and only then touches the view, so if applying a record
// throws, view and overlay are still as before.
TableSet ReplicaStore::rebuild(const std::vector<OutboxRecord>& records,
                               const std::vector<std::string>& changedKeys) {
    Layer scratch;
    std::vector<std::pair<Table, std::string>> written;
    ScratchAccessor rows(base_, scratch, written);
    // Records go in the order given, and each reads what earlier ones wrote to scratch.
    for (const OutboxRecord& record : records) applyMutation(rows, record.mutation, ctx_(record));

    RowKeySet newOverlay;
    for (const auto& [table, id] : written) newOverlay.insert(rowKey(table, id));

    TableSet changed;
    // Holds views into the three key lists, so none of them may change until all keys are
    // examined. A key found in several lists is handled once.
    std::unordered_set<std::string_view> examined;
    auto examine = [&](std::string_view key) {
        if (!examined.insert(key).second) return;
        auto split = splitRowKey(key);
        if (!split) return;
        const auto [table, id] = *split;
        Row wanted = scratch[table].get(id);
        if (!wanted) wanted = base_[table].get(id);
        // Compares objects, not contents: a row replayed into a new object counts as changed even
        // if its values are equal.
        if (wanted == view_[table].get(id)) return;
        if (wanted) {
            view_[table].put(id, std::move(wanted));
        } else {
            // Neither scratch nor base has the row, for example one created locally by a record
            // that is now gone.
            view_[table].remove(id);
        }
        changed.insert(table);
    };
    // The old overlay covers rows whose mutation has left the outbox and which now fall back to
    // base.
    for (const std::string& key : overlay_.keys()) examine(key);
    for (const std::string& key : changedKeys) examine(key);
    for (const std::string& key : newOverlay.keys()) examine(key);

    // Replaced last, because `examined` refers to the old keys.
    overlay_ = std::move(newOverlay);
    return changed;
}

// Base is untouched, so the record must also be among those given to the next `rebuild`, or its
// effect disappears there.
TableSet ReplicaStore::applyNew(const OutboxRecord& record) {
    TableSet written;
    ViewAccessor rows(view_, overlay_, written);
    applyMutation(rows, record.mutation, ctx_(record));
    return written;
}

std::string_view ReplicaStore::maxHlc(JsonView hlcMap) {
    std::string_view greatest;
    for (uint32_t i = 0; i < hlcMap.size(); ++i) {
        JsonView stamp = hlcMap.valueAt(i);
        if (stamp.isString() && stamp.asString() > greatest) greatest = stamp.asString();
    }
    return hlcMap.isObject() ? greatest : std::string_view();
}

Row ReplicaStore::mergeRow(const Row& local, const Row& server) {
    if (!local) return server;
    JsonView localMap = local[key::_hlc];
    JsonView serverMap = server[key::_hlc];
    // A tie goes to the server, as does the case where neither row has stamps ("" >= "").
    const bool serverNewer = maxHlc(serverMap) >= maxHlc(localMap);

    // Starting from the local row keeps the columns that the server row lacks.
    JsonObjectBuilder merged(local.view());
    JsonView serverRow = server.view();
    for (uint32_t i = 0; i < serverRow.size(); ++i) {
        const Key column = serverRow.keyAt(i);
        if (column == key::_hlc) continue;
        bool take;
        if (!local.has(column)) {
            take = true;
        } else if (isServerOwnedColumn(column)) {
            take = serverNewer;
        } else {
            const auto localStamp = contracts::fieldHlc(localMap, column);
            const auto serverStamp = contracts::fieldHlc(serverMap, column);
            // On equal stamps the local value stays, as it does when only the local side is
            // stamped; an unstamped local value gives way.
            take = !localStamp || (serverStamp && *serverStamp > *localStamp);
        }
        if (take) merged.set(column, serverRow.valueAt(i));
    }

    // Each side's stamp of a key falls back to that side's "*", so a key only one side has is
    // compared with the other side's wildcard.
    JsonObjectBuilder stamps;
    auto mergeKey = [&](Key column) {
        if (stamps.has(column)) return;
        const auto l = contracts::fieldHlc(localMap, column);
        const auto s = contracts::fieldHlc(serverMap, column);
        if (!l && !s) return;
        // Keeps the greater stamp, so a later merge compares against the newest one known. If
        // local has "5" for a column and the server only has "*" at "3", the column gets "5".
        stamps.set(column, !l ? *s : !s ? *l : std::max(*l, *s));
    };
    for (JsonView map : {localMap, serverMap}) {
        if (!map.isObject()) continue;
        for (uint32_t i = 0; i < map.size(); ++i) mergeKey(map.keyAt(i));
    }
    // Replaces the local map that was copied in with the rest of the local row.
    merged.set(key::_hlc, stamps.build());
    return Row(merged.build());
}

}  // namespace orvanta::sync
