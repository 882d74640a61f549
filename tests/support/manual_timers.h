#pragma once

// Timers on a manual clock: a test fires them one by one, moving the clock to each.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "base/timers.h"

namespace orvanta::testing {

class ManualTimers : public base::TimerFacility {
public:
    explicit ManualTimers(int64_t& wall) : wall_(wall) {}

    Handle set(std::function<void()> callback, int64_t delayMs) override {
        pending_[++last_] = {wall_ + delayMs, std::move(callback)};
        history.push_back(delayMs);
        return last_;
    }
    void clear(Handle handle) override { pending_.erase(handle); }

    bool empty() const { return pending_.empty(); }
    // Moves the clock to the earliest due timer and fires it; false when none is pending.
    bool fireNext() {
        if (pending_.empty()) return false;
        auto next = std::min_element(
            pending_.begin(), pending_.end(),
            [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
        wall_ = std::max(wall_, next->second.due);
        auto callback = std::move(next->second.callback);
        pending_.erase(next);
        callback();
        return true;
    }

    std::vector<int64_t> history;  // every delay asked for, in order

private:
    struct Pending {
        int64_t due;
        std::function<void()> callback;
    };
    int64_t& wall_;
    Handle last_ = 0;
    std::map<Handle, Pending> pending_;
};

}  // namespace orvanta::testing
