#pragma once

// What the views need of the tracker service: events, snapshots, waking, syncing, commands and
// pages of history.
// The program hands them the service itself; the view tests hand them a scripted tracker.

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "tracker/tracker_service.h"

namespace orvanta::ui {

class TrackerPort {
public:
    virtual ~TrackerPort() = default;
    // Returns what ends the subscription.
    virtual std::function<void()> subscribe(
        std::function<void(const tracker::TrackerEvent&)> listener) = 0;
    virtual QCoro::Task<tracker::Snapshot> snapshot() = 0;
    virtual QCoro::Task<> wake() = 0;
    virtual QCoro::Task<> syncNow() = 0;
    virtual QCoro::Task<> run(tracker::Command command) = 0;
    virtual QCoro::Task<tracker::HistoryPage> history(std::optional<int64_t> beforeMs) = 0;
};

std::shared_ptr<TrackerPort> portOf(std::shared_ptr<tracker::TrackerService> service);

}  // namespace orvanta::ui
