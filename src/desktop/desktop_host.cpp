#include "desktop/desktop_host.h"

#include <QUrl>

#include <cmath>
#include <stdexcept>

#include "contracts/datetime.h"
#include "desktop/desktop_log.h"
#include "desktop/shell_records.h"

namespace orvanta::desktop {

std::optional<Timer> trayTimerOf(const tracker::Snapshot& snapshot) {
    if (!snapshot.running) return std::nullopt;
    const auto start = contracts::parseDateTime(snapshot.running->startAt);
    if (!start) return std::nullopt;
    return Timer{
        .startMs = *start,
        .description = QString::fromStdString(snapshot.running->description),
        // Halves go up, also below zero: -12.5 becomes -12.
        .offsetMs = static_cast<int64_t>(std::floor(double(snapshot.clockOffsetMs) + 0.5)),
    };
}

DesktopHost::DesktopHost(BuildConfig config, HostMeans means)
    : config_(std::move(config)),
      means_(std::move(means)),
      local_(means_.dataDir + QStringLiteral("/local-storage.json")) {
    if (!means_.timers) means_.timers = base::eventLoopTimers();
}

DesktopHost::~DesktopHost() {
    if (tick_) means_.timers->clear(*tick_);
}

std::optional<tracker::TrackerConfig> DesktopHost::config() const {
    return config_.trackerConfig();
}

std::string DesktopHost::appVersion() const {
    return ORVANTA_VERSION;
}

QCoro::Task<std::optional<contracts::Json>> DesktopHost::read(tracker::StorageArea area,
                                                              std::string_view key) {
    const std::string name(key);
    std::optional<contracts::Json> value =
        area == tracker::StorageArea::session ? session_.read(name) : local_.read(name);
    co_return value;
}

QCoro::Task<> DesktopHost::write(tracker::StorageArea area, std::string_view key,
                                 contracts::Json value) {
    const std::string name(key);
    if (area == tracker::StorageArea::session) {
        session_.write(name, value);
    } else if (!local_.write(name, value)) {
        throw std::runtime_error("the local storage file could not be written");
    }
    co_return;
}

QCoro::Task<> DesktopHost::remove(tracker::StorageArea area, std::string_view key) {
    const std::string name(key);
    if (area == tracker::StorageArea::session) {
        session_.write(name, std::nullopt);
    } else if (!local_.write(name, std::nullopt)) {
        throw std::runtime_error("the local storage file could not be written");
    }
    co_return;
}

QCoro::Task<> DesktopHost::setSyncTimer(bool on) {
    if (tick_) means_.timers->clear(*tick_);
    tick_.reset();
    if (on) armTick();
    co_return;
}

void DesktopHost::armTick() {
    tick_ = means_.timers->set(
        [this] {
            armTick();
            if (onSyncTick_) onSyncTick_();
        },
        kSyncTickMs);
}

QCoro::Task<> DesktopHost::onSnapshot(const tracker::Snapshot& snapshot) {
    const std::optional<Timer> timer = trayTimerOf(snapshot);
    const QString text = QString::fromStdString(contracts::toJsonText(setTimerArguments(timer)));
    if (text == lastTrayText_) co_return;
    // Remembered first: a refused timer is not sent again until the mapping changes.
    lastTrayText_ = text;
    means_.bridge.setTimer(timer);
}

QCoro::Task<> DesktopHost::openUrl(QString url) {
    if (!isUnder(url, config_.openableBases())) {
        qCWarning(lcDesktop) << "refused to open an address outside the allowed places, on"
                             << QUrl(url).host();
        throw std::runtime_error("this address may not be opened");
    }
    if (!means_.openInBrowser(url)) throw std::runtime_error("the browser could not be opened");
    co_return;
}

QCoro::Task<> DesktopHost::showIdlePrompt() {
    // The idle dialog is part of the window: showing the window shows the prompt.
    means_.showWindow();
    co_return;
}

}  // namespace orvanta::desktop
