#pragma once

// The base changes one server response causes, collected first and then committed and applied
// together: per row key, the merged row (or a removal) and the stream it belongs to.

#include <string>
#include <unordered_map>
#include <vector>

#include "sync/local_store.h"
#include "sync/replica_store.h"

namespace orvanta::sync {

class ChangeSet {
public:
    struct Entry {
        Table table;
        std::string id;
        std::string stream;
        Row row;  // null: the row leaves the base
        // The row's text as the backend sent it, when the merge kept the row as it came; the
        // store then keeps that text instead of writing the row out anew.
        contracts::SharedText sentText;
    };

    void put(Entry entry) {
        std::string key = rowKey(entry.table, entry.id);
        put(std::move(key), std::move(entry));
    }
    // `key` is the entry's row key, made already.
    void put(std::string key, Entry entry) {
        auto [it, inserted] = index_.emplace(std::move(key), entries_.size());
        if (inserted) {
            entries_.push_back(std::move(entry));
        } else {
            entries_[it->second] = std::move(entry);
        }
    }
    void remove(Table table, const std::string& id, const std::string& stream) {
        put(Entry{table, id, stream, Row(), {}});
    }
    const Entry* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second];
    }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    // Room for `more` entries, where their number is known beforehand (a page's rows).
    void reserve(size_t more) {
        entries_.reserve(entries_.size() + more);
        index_.reserve(index_.size() + more);
    }

    // One store operation per entry.
    void appendOperations(std::vector<StoreOp>& operations) const {
        for (const Entry& e : entries_) {
            if (e.row) {
                operations.push_back(store_op::PutRow{e.table, e.id, e.stream, e.row, e.sentText});
            } else {
                operations.push_back(store_op::DeleteRow{e.table, e.id});
            }
        }
    }

    // Sets or removes every entry in the replica's base; returns the row keys touched.
    std::vector<std::string> applyTo(ReplicaStore& state) const {
        std::vector<std::string> keys;
        keys.reserve(entries_.size());
        for (const Entry& e : entries_) {
            keys.push_back(e.row ? state.setBase(e.table, e.row) : state.deleteBase(e.table, e.id));
        }
        return keys;
    }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace orvanta::sync
