#pragma once

// Slots kept in order of a number (then of the slot), smallest first, for indexes over many
// rows: a sorted run, the latest insertions beside it until they are worth merging, erasures
// marked in place. About 12 bytes an entry, where a tree set takes 64.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace orvanta::sync {

class SlotOrder {
public:
    void insert(int64_t order, uint32_t slot) {
        recent_.push_back(Entry(order, slot));
        recentSorted_ = false;
        // Merging costs the whole run: it waits until the recent ones are a share of it.
        if (recent_.size() >= std::max<size_t>(kMinRecent, sorted_.size() / 8)) merge();
    }

    // Erases an entry that is there. The run is searched first: most entries live there, and
    // the recent ones may be many and unsorted.
    void erase(int64_t order, uint32_t slot) {
        // Erased entries keep their order but no slot: among equal orders, look at each.
        auto [from, to] =
            std::equal_range(sorted_.begin(), sorted_.end(), Entry(order, 0),
                             [](const Entry& a, const Entry& b) { return a.order() < b.order(); });
        for (auto it = from; it != to; ++it) {
            if (it->slot == slot) {
                it->slot = kErased;
                ++erased_;
                if (erased_ > kMinRecent && erased_ > sorted_.size() / 2) merge();
                return;
            }
        }
        const Entry wanted(order, slot);
        const auto it = recentSorted_ ? std::lower_bound(recent_.begin(), recent_.end(), wanted)
                                      : std::find(recent_.begin(), recent_.end(), wanted);
        if (it != recent_.end() && *it == wanted) recent_.erase(it);
    }

    bool empty() const { return sorted_.size() == erased_ && recent_.empty(); }

    // Visits the slots in order until `visit` returns false.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        forEachFrom(std::numeric_limits<int64_t>::min(), std::forward<Visit>(visit));
    }

    // Visits the slots whose order is `from` or more, in order, until `visit` returns false;
    // found by search, so a page deep in a long index costs no more than the first.
    template <typename Visit>
    void forEachFrom(int64_t from, Visit&& visit) const {
        if (!recentSorted_) {
            std::sort(recent_.begin(), recent_.end());
            recentSorted_ = true;
        }
        // Erased entries keep their order, so the run stays ordered by it.
        const auto before = [](const Entry& e, int64_t order) { return e.order() < order; };
        auto run = std::lower_bound(sorted_.begin(), sorted_.end(), from, before);
        auto recent = std::lower_bound(recent_.begin(), recent_.end(), from, before);
        while (true) {
            while (run != sorted_.end() && run->slot == kErased) ++run;
            const bool fromRun =
                run != sorted_.end() && (recent == recent_.end() || *run < *recent);
            if (!fromRun && recent == recent_.end()) return;
            const uint32_t slot = fromRun ? (run++)->slot : (recent++)->slot;
            if (!visit(slot)) return;
        }
    }

private:
    // The order is split into halves so that an entry takes 12 bytes, not 16.
    struct Entry {
        Entry(int64_t order, uint32_t slot)
            : high(static_cast<uint32_t>(static_cast<uint64_t>(order) >> 32)),
              low(static_cast<uint32_t>(order)),
              slot(slot) {}
        int64_t order() const { return static_cast<int64_t>(uint64_t{high} << 32 | low); }
        friend bool operator==(const Entry&, const Entry&) = default;
        friend bool operator<(const Entry& a, const Entry& b) {
            return a.order() != b.order() ? a.order() < b.order() : a.slot < b.slot;
        }

        uint32_t high;
        uint32_t low;
        uint32_t slot;
    };
    static_assert(sizeof(Entry) == 12);
    static constexpr uint32_t kErased = UINT32_MAX;
    static constexpr size_t kMinRecent = 64;

    void merge() {
        std::erase_if(sorted_, [](const Entry& e) { return e.slot == kErased; });
        erased_ = 0;
        std::sort(recent_.begin(), recent_.end());
        const auto middle = static_cast<std::ptrdiff_t>(sorted_.size());
        // Grown to size, not doubled: the run is most of the index.
        sorted_.reserve(sorted_.size() + recent_.size());
        sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
        std::inplace_merge(sorted_.begin(), sorted_.begin() + middle, sorted_.end());
        recent_.clear();
        recentSorted_ = true;
    }

    std::vector<Entry> sorted_;
    // Sorted when read; a read does not change what the order holds.
    mutable std::vector<Entry> recent_;
    mutable bool recentSorted_ = true;
    size_t erased_ = 0;
};

}  // namespace orvanta::sync
