/*
 * Runs each callback on a single-shot QTimer of its own, kept in a map by handle; firing and
 * clearing both take the handle out of the map.
 */
#include "base/timers.h"

#include <QTimer>

#include <map>

namespace orvanta::base {

namespace {

class EventLoopTimers final : public TimerFacility {
public:
    ~EventLoopTimers() override {
        for (auto& [handle, timer] : timers_) delete timer;
    }

    Handle set(std::function<void()> callback, int64_t delayMs) override {
        const Handle handle = ++lastHandle_;
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::CoarseTimer);
        QObject::connect(timer, &QTimer::timeout, timer,
                         [this, handle, callback = std::move(callback)] {
                             // Cleared first, so the handle is already dead when the callback runs
                             // and may set a new timer.
                             clear(handle);
                             callback();
                         });
        // QTimer takes an int, so longer delays are cut to about 24.8 days instead of overflowing.
        timer->start(static_cast<int>(std::min<int64_t>(delayMs, INT32_MAX)));
        timers_[handle] = timer;
        return handle;
    }

    void clear(Handle handle) override {
        auto it = timers_.find(handle);
        if (it == timers_.end()) return;
        it->second->stop();
        // Not deleted at once: the timer may be the one firing, and its closure still holds the
        // callback.
        it->second->deleteLater();
        timers_.erase(it);
    }

private:
    Handle lastHandle_ = 0;
    std::map<Handle, QTimer*> timers_;
};

}  // namespace

std::shared_ptr<TimerFacility> eventLoopTimers() {
    return std::make_shared<EventLoopTimers>();
}

}  // namespace orvanta::base
