#include "ui/tracker_connection.h"

#include <QMetaObject>

namespace orvanta::ui {

TrackerConnection::TrackerConnection(std::shared_ptr<TrackerPort> port, QObject* parent)
    : QObject(parent), port_(std::move(port)) {
    unsubscribe_ = port_->subscribe([this, alive = alive_](const tracker::TrackerEvent& event) {
        if (!*alive) return;
        if (event.type == tracker::TrackerEvent::Type::snapshot) {
            store(event.snapshot);
        } else {
            rejection_ = event.code;
            emit rejectionChanged();
        }
    });
    attach();
}

TrackerConnection::~TrackerConnection() {
    *alive_ = false;
    if (unsubscribe_) unsubscribe_();
}

void TrackerConnection::clearRejection() {
    if (!rejection_) return;
    rejection_.reset();
    emit rejectionChanged();
}

void TrackerConnection::store(std::shared_ptr<const tracker::Snapshot> snapshot) {
    if (!snapshot) return;
    latest_ = std::move(snapshot);
    emit snapshotChanged();
}

QCoro::Task<> TrackerConnection::attach() {
    const auto alive = alive_;
    const auto port = port_;
    try {
        auto first = std::make_shared<const tracker::Snapshot>(co_await port->snapshot());
        if (!*alive) co_return;
        store(first);
        co_await port->wake();
        if (!*alive) co_return;
        auto second = std::make_shared<const tracker::Snapshot>(co_await port->snapshot());
        if (!*alive) co_return;
        store(second);
        co_await port->syncNow();
    } catch (const std::exception&) {
        // The chain only brings the view up to date; the tracker reports on its own.
    }
}

void TrackerConnection::send(tracker::Command command, QObject* context,
                             std::function<void(bool ok)> done) {
    const bool hasContext = context != nullptr;
    runCommand(std::move(command), QPointer<QObject>(context), std::move(done), hasContext);
}

QCoro::Task<> TrackerConnection::runCommand(tracker::Command command, QPointer<QObject> context,
                                            std::function<void(bool)> done, bool hasContext) {
    const auto port = port_;
    bool ok = true;
    try {
        co_await port->run(std::move(command));
    } catch (const std::exception&) {
        ok = false;
    }
    if (done && (!hasContext || context)) done(ok);
}

}  // namespace orvanta::ui
