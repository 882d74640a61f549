#include "ui/tracker_connection.h"

#include "base/detach.h"
#include "ui/ui_log.h"

namespace orvanta::ui {

TrackerConnection::TrackerConnection(std::shared_ptr<TrackerPort> port, QObject* parent)
    : QObject(parent), port_(std::move(port)) {
    // The tracker calls a copy of its listener list: guarded, in case an earlier listener ends
    // this connection during the same event.
    unsubscribe_ = port_->subscribe([self = QPointer(this)](const tracker::TrackerEvent& event) {
        if (self) self->hear(event);
    });
}

TrackerConnection::~TrackerConnection() {
    unsubscribe_();
}

void TrackerConnection::hear(const tracker::TrackerEvent& event) {
    if (event.type == tracker::TrackerEvent::Type::snapshot) {
        store(event.snapshot);
    } else {
        rejection_ = event.code;
        emit rejectionChanged();
    }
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

void TrackerConnection::catchUp() {
    base::detach(catchUpWith(this, port_), lcUi(), "bringing the window up to date");
}

QCoro::Task<> TrackerConnection::catchUpWith(QPointer<TrackerConnection> self,
                                             std::shared_ptr<TrackerPort> port) {
    auto first = std::make_shared<const tracker::Snapshot>(co_await port->snapshot());
    if (!self) co_return;
    self->store(std::move(first));
    co_await port->wake();
    if (!self) co_return;
    auto second = std::make_shared<const tracker::Snapshot>(co_await port->snapshot());
    if (!self) co_return;
    self->store(std::move(second));
    co_await port->syncNow();
}

void TrackerConnection::send(tracker::Command command, QObject* context,
                             std::function<void(CommandOutcome)> done) {
    if (!done) {
        base::detach(run(port_, std::move(command)), lcUi(), "a command");
        return;
    }
    QCoro::connect(run(port_, std::move(command)), context ? context : this, std::move(done));
}

void TrackerConnection::history(std::optional<int64_t> beforeMs, QObject* context,
                                std::function<void(tracker::HistoryPage)> done) {
    QCoro::connect(page(port_, beforeMs), context ? context : this,
                   [done = std::move(done)](std::optional<tracker::HistoryPage> read) {
                       if (read) done(std::move(*read));
                   });
}

QCoro::Task<CommandOutcome> TrackerConnection::run(std::shared_ptr<TrackerPort> port,
                                                   tracker::Command command) {
    try {
        co_await port->run(std::move(command));
        co_return CommandOutcome{true, std::nullopt};
    } catch (const tracker::EntryRefused& refused) {
        co_return CommandOutcome{false, refused.refusal};
    } catch (const std::exception& e) {
        qCInfo(lcUi) << "command failed:" << e.what();
    }
    co_return CommandOutcome{};
}

QCoro::Task<std::optional<tracker::HistoryPage>> TrackerConnection::page(
    std::shared_ptr<TrackerPort> port, std::optional<int64_t> beforeMs) {
    try {
        co_return co_await port->history(beforeMs);
    } catch (const std::exception& e) {
        qCInfo(lcUi) << "history could not be read:" << e.what();
    }
    co_return std::nullopt;
}

}  // namespace orvanta::ui
