#pragma once

// Waits for a condition while the event loop runs, for a bounded time.

#include <functional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace orvanta::testing {

inline bool processEventsUntil(const std::function<bool()>& condition, int timeoutMs = 5'000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace orvanta::testing
