#pragma once

// One-shot timers, injected so tests run on a manual clock: the engine's syncs, the tracker's
// publication window, the views' ticking clocks and the shell's sync tick all run on them.

#include <cstdint>
#include <functional>
#include <memory>

namespace orvanta::base {

class TimerFacility {
public:
    using Handle = uint64_t;
    virtual ~TimerFacility() = default;
    virtual Handle set(std::function<void()> callback, int64_t delayMs) = 0;
    virtual void clear(Handle handle) = 0;
};

// Timers of the calling thread's Qt event loop.
std::shared_ptr<TimerFacility> eventLoopTimers();

}  // namespace orvanta::base
