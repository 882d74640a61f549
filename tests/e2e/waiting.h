#pragma once

// Bounded waits for real state: poll the condition until it holds or the time is up.

#include <sys/prctl.h>

#include <csignal>
#include <functional>

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

namespace orvanta::e2e {

inline constexpr int kWaitMs = 10'000;

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}

// The process ends when the test program does, also when a test crashes it.
inline void endWithTheTests(QProcess& process) {
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

}  // namespace orvanta::e2e
