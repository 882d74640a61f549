#pragma once

// The window's link to the tracker: the latest snapshot, the last refused change, and commands
// sent with their outcome reported back to the widget that sent them. It listens from the
// program's start, so what happens before the window is first built (a start at login) waits
// here for the view.

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "tracker/snapshot.h"
#include "ui/tracker_port.h"

namespace orvanta::ui {

// How a command ended: `ok`, or refused (by the workspace's rules, when `refusal` says so).
struct CommandOutcome {
    bool ok = false;
    std::optional<contracts::EntryRefusal> refusal;
    operator bool() const { return ok; }  // NOLINT: callers that only ask whether it worked
};

class TrackerConnection : public QObject {
    Q_OBJECT
public:
    // Subscribes to the tracker's events.
    explicit TrackerConnection(std::shared_ptr<TrackerPort> port, QObject* parent = nullptr);
    ~TrackerConnection() override;

    // Brings a view that comes up to date: fetches a snapshot, wakes the tracker, fetches again
    // and syncs, each step after the last. A failure ends the chain with a log line; the tracker
    // reports what matters on its own.
    void catchUp();

    // None before the first snapshot.
    const tracker::Snapshot* latest() const { return latest_.get(); }
    std::optional<contracts::ErrorCode> rejection() const { return rejection_; }
    void clearRejection();

    // Runs `command`; `done(outcome)` follows on the UI thread while `context` (else this
    // connection) lives. A failure is logged.
    void send(tracker::Command command, QObject* context = nullptr,
              std::function<void(CommandOutcome)> done = {});
    // Reads a page of history; `done(page)` follows as for `send`, not at all on a failure.
    void history(std::optional<int64_t> beforeMs, QObject* context,
                 std::function<void(tracker::HistoryPage)> done);

signals:
    void snapshotChanged();
    void rejectionChanged();

private:
    void hear(const tracker::TrackerEvent& event);
    void store(std::shared_ptr<const tracker::Snapshot> snapshot);
    static QCoro::Task<> catchUpWith(QPointer<TrackerConnection> self,
                                     std::shared_ptr<TrackerPort> port);
    static QCoro::Task<CommandOutcome> run(std::shared_ptr<TrackerPort> port,
                                           tracker::Command command);
    static QCoro::Task<std::optional<tracker::HistoryPage>> page(std::shared_ptr<TrackerPort> port,
                                                                 std::optional<int64_t> beforeMs);

    std::shared_ptr<TrackerPort> port_;
    std::function<void()> unsubscribe_;
    std::shared_ptr<const tracker::Snapshot> latest_;
    std::optional<contracts::ErrorCode> rejection_;
};

}  // namespace orvanta::ui
