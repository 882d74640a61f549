#pragma once

// One-shot timers the engine schedules its syncs with; injected so tests run on a manual clock.

#include <cstdint>
#include <functional>
#include <memory>

namespace orvanta::sync {

class TimerFacility {
public:
    using Handle = uint64_t;
    virtual ~TimerFacility() = default;
    virtual Handle set(std::function<void()> callback, int64_t delayMs) = 0;
    virtual void clear(Handle handle) = 0;
};

// Timers of the calling thread's Qt event loop.
std::shared_ptr<TimerFacility> eventLoopTimers();

}  // namespace orvanta::sync
