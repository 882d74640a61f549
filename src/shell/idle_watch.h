#pragma once

// The idle watch: tells the UI layer when the user has left the computer alone for the
// threshold ("idle") and when they are back ("active").

#include <atomic>
#include <cstdint>
#include <functional>

#include <QString>
#include <QTimer>

#include "platform/idle_source.h"

namespace orvanta::shell {

inline constexpr int kIdleCheckMs = 5'000;

// The threshold in whole seconds; 0 switches the watch off.
class IdleWatch {
public:
    void setThreshold(uint64_t seconds) { seconds_.store(seconds, std::memory_order_relaxed); }
    uint64_t threshold() const { return seconds_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> seconds_{0};
};

// Checks every 5 s for the life of the program. "idle" goes out at the first check that finds
// the threshold reached, "active" at the first check after that where it is not reached, the
// watch is off or idleness cannot be read.
class IdlePoller {
public:
    using Report = std::function<void(const QString& state)>;  // "ov://idle"

    IdlePoller(const IdleWatch& watch, platform::IdleSource& source, Report report);

    void start() { timer_.start(); }
    void check();

private:
    const IdleWatch& watch_;
    platform::IdleSource& source_;
    Report report_;
    bool idleReported_ = false;
    QTimer timer_;
};

}  // namespace orvanta::shell
