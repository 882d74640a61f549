#include "shell/idle_watch.h"

#include "desktop/shell_bridge.h"

namespace orvanta::shell {

IdlePoller::IdlePoller(const IdleWatch& watch, platform::IdleSource& source, Report report)
    : watch_(watch), source_(source), report_(std::move(report)) {
    timer_.setInterval(kIdleCheckMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { check(); });
}

void IdlePoller::check() {
    const uint64_t threshold = watch_.threshold();
    const std::optional<uint64_t> idleSeconds =
        threshold == 0 ? std::nullopt : source_.idleSeconds();
    const bool idleNow = idleSeconds && *idleSeconds >= threshold;
    if (idleNow == idleReported_) return;
    idleReported_ = idleNow;
    report_(idleNow ? desktop::kIdle : desktop::kActive);
}

}  // namespace orvanta::shell
