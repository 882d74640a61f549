#pragma once

// One root view's link to the tracker: the latest snapshot, the last refused change, and
// commands sent with their outcome reported back to the widget that sent them.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "tracker/snapshot.h"
#include "ui/tracker_port.h"

namespace orvanta::ui {

class TrackerConnection : public QObject {
    Q_OBJECT
public:
    // Subscribes, then fetches a snapshot, wakes the tracker, fetches again and syncs, each step
    // after the last; a failure ends that chain quietly.
    explicit TrackerConnection(std::shared_ptr<TrackerPort> port, QObject* parent = nullptr);
    ~TrackerConnection() override;

    // None before the first snapshot.
    const tracker::Snapshot* latest() const { return latest_.get(); }
    std::optional<contracts::ErrorCode> rejection() const { return rejection_; }
    void clearRejection();

    // Runs `command`; `done(ok)` follows on the UI thread unless `context` is gone by then.
    void send(tracker::Command command, QObject* context = nullptr,
              std::function<void(bool ok)> done = {});

signals:
    void snapshotChanged();
    void rejectionChanged();

private:
    void store(std::shared_ptr<const tracker::Snapshot> snapshot);
    QCoro::Task<> attach();
    QCoro::Task<> runCommand(tracker::Command command, QPointer<QObject> context,
                             std::function<void(bool)> done, bool hasContext);

    std::shared_ptr<TrackerPort> port_;
    std::function<void()> unsubscribe_;
    std::shared_ptr<const tracker::Snapshot> latest_;
    std::optional<contracts::ErrorCode> rejection_;
    // Cleared on destruction, so steps still under way store nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta::ui
