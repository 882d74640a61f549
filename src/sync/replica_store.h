#pragma once

// One user's copy of the replicated tables, in two layers: `base` holds rows as the backend
// last delivered them; `view` is base with every pending outbox mutation applied on top, and is
// what readers see. A local change is visible at once through `applyNew`; server rows go into
// base and `rebuild` replays the outbox over them, so a refused change vanishes by itself.
//
// Rows are immutable shared values: a row no mutation touches is the same object in base and
// view, and change detection compares objects by identity.

#include <array>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/mutation.h"
#include "sync/slot_order.h"

namespace orvanta::sync {

// "table\nid": how rows are named across tables.
std::string rowKey(Table table, std::string_view id);
// The table and id of a row key; nothing for a key of an unknown table.
std::optional<std::pair<Table, std::string_view>> splitRowKey(std::string_view key);

using TableSet = std::set<Table>;

// The rows of one table in the order they first entered it: replacing a row keeps its place, a
// removed row that comes back goes to the end. Time entries also keep indexes of running and of
// stopped entries per workspace and user, so neither a start nor a snapshot scans them all.
class TableRows {
public:
    TableRows() = default;
    TableRows(TableRows&&) = default;
    TableRows& operator=(TableRows&&) = default;
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;

    // Running entries are indexed only where they are looked up: in `time_entries`.
    void trackRunningEntries() { tracksRunning_ = true; }
    // Stopped entries are indexed only where snapshots read them: in the view.
    void trackStoppedEntries() { tracksStopped_ = true; }

    Row get(std::string_view id) const;
    // `id` is the row's own id.
    void put(std::string_view id, Row row);
    // The same with `hashOf(id)`, for a row that goes into several tables.
    void put(std::string_view id, size_t hash, Row row);
    bool remove(std::string_view id);
    // Gives back the room kept for rows to come: a replica just opened mostly stays as it is.
    void shrinkToFit() { slots_.shrink_to_fit(); }
    static size_t hashOf(std::string_view id) { return std::hash<std::string_view>()(id); }
    size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }

    // Visits rows in order until `visit` returns false.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (const Row& row : slots_) {
            if (row && !visit(row)) return;
        }
    }

    // Visits, in order, the running entries of a user in a workspace until `visit` returns
    // false.
    void forEachRunning(std::string_view workspaceId, std::string_view userId,
                        const std::function<bool(const Row&)>& visit) const;
    // The first, in order, of a user's running entries in any workspace.
    Row firstRunningOf(std::string_view userId) const;
    // Visits a user's live stopped entries of a workspace, latest start first (equal starts in
    // order), until `visit` returns false; with `startBeforeMs`, only those that start before
    // it. Only where stopped entries are tracked.
    void forEachStopped(std::string_view workspaceId, std::string_view userId,
                        const std::function<bool(const Row&)>& visit,
                        std::optional<int64_t> startBeforeMs = std::nullopt) const;

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };

    // The index of slots by id is an open-addressing table over the slots themselves: the ids
    // live only in the rows. A bucket holds the slot's number plus one (0: empty, kRemoved:
    // freed) and the top byte of the id's hash, so most probes compare no text; four bytes a
    // bucket, since an opened replica keeps two such tables of each table's size.
    static constexpr uint32_t kRemoved = (1u << 24) - 1;
    static constexpr size_t kMaxSlots = kRemoved - 1;
    struct Bucket {
        uint32_t slot : 24 = 0;
        uint32_t tag : 8 = 0;
    };
    static uint32_t tagOf(size_t hash) { return static_cast<uint32_t>(hash >> 56); }
    static size_t hashOfRow(const Row& row);
    // The place of the bucket holding `id`, or nothing.
    std::optional<size_t> findBucket(std::string_view id, size_t hash) const;
    void insertBucket(uint32_t slot, size_t hash);
    // Makes room for one more slot, rebuilding the table (without freed buckets) when needed.
    void reserveBucket();
    void rebuildBuckets(size_t capacity);

    static std::string entryKey(std::string_view workspaceId, std::string_view userId);
    static std::optional<std::string> runningKeyOf(const Row& row);
    // A row's place in the stopped index, its start (latest first), with its owner's key
    // written to `owner`; nothing for a row the index leaves out.
    static std::optional<int64_t> stoppedPlaceOf(const Row& row, std::string& owner);
    void indexEntry(uint32_t slot, const Row& before, const Row& after);
    void compact();

    std::vector<Row> slots_;  // null: a removed row's place, until compacted
    std::vector<Bucket> buckets_;
    size_t live_ = 0;
    size_t usedBuckets_ = 0;  // live and freed
    std::unordered_map<std::string, std::set<uint32_t>, TextHash, std::equal_to<>> running_;
    // By minus start in ms: iterating in order gives the latest start first.
    std::unordered_map<std::string, SlotOrder, TextHash, std::equal_to<>> stopped_;
    std::string ownerKey_;  // reused: the stopped index is updated for every row put
    bool tracksRunning_ = false;
    bool tracksStopped_ = false;
};

// Every table's rows.
class Layer {
public:
    Layer() { tables_[static_cast<size_t>(Table::time_entries)].trackRunningEntries(); }
    TableRows& operator[](Table table) { return tables_[static_cast<size_t>(table)]; }
    const TableRows& operator[](Table table) const { return tables_[static_cast<size_t>(table)]; }
    void shrinkToFit() {
        for (TableRows& rows : tables_) rows.shrinkToFit();
    }

private:
    std::array<TableRows, contracts::kTableCount> tables_;
};

// Row keys in the order they were first added.
class RowKeySet {
public:
    bool insert(std::string key);
    bool contains(std::string_view key) const { return members_.contains(key); }
    const std::vector<std::string>& keys() const { return order_; }
    size_t size() const { return order_.size(); }

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };
    std::vector<std::string> order_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> members_;
};

class ReplicaStore {
public:
    using ContextOf = std::function<ApplyContext(const OutboxRecord&)>;

    explicit ReplicaStore(ContextOf ctx);

    Row baseRow(Table table, std::string_view id) const { return base_[table].get(id); }
    Row viewRow(Table table, std::string_view id) const { return view_[table].get(id); }
    // Deleted rows included.
    const TableRows& viewRows(Table table) const { return view_[table]; }
    const TableRows& baseRows(Table table) const { return base_[table]; }
    const RowKeySet& overlay() const { return overlay_; }

    // Stores a row in both layers; used while opening, before the first rebuild.
    void load(Table table, Row row);
    // Ends the opening: the layers keep no room beyond the rows loaded.
    void finishLoading() {
        base_.shrinkToFit();
        view_.shrinkToFit();
    }
    // Stores a row in base only and returns its key.
    std::string setBase(Table table, Row row);
    // Removes a row from base only and returns its key.
    std::string deleteBase(Table table, std::string_view id);

    // Recomputes the view from base and the outbox (ascending seq, acknowledged records
    // included); returns the tables whose view changed. Examines only the old overlay, the
    // changed keys and the rows the outbox writes.
    TableSet rebuild(const std::vector<OutboxRecord>& records,
                     const std::vector<std::string>& changedKeys);
    // Applies a new record straight to the view; returns the tables it wrote.
    TableSet applyNew(const OutboxRecord& record);

    // Merges a server row into the local base row (absent when there is none): last writer
    // wins per column by HLC stamp; server-owned columns follow the newer row as a whole.
    static Row mergeRow(const Row& local, const Row& server);
    // The greatest stamp of an `_hlc` map; "" for an empty or missing map.
    static std::string_view maxHlc(JsonView hlcMap);

private:
    ContextOf ctx_;
    Layer base_;
    Layer view_;
    RowKeySet overlay_;
};

}  // namespace orvanta::sync
