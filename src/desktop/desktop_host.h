#pragma once

// What makes the tracker service a desktop tracker: its storage in the data folder and memory,
// the browser for allowed URLs, the one-minute sync tick, the running timer mirrored into the
// tray, and the window for the idle prompt.

#include <functional>
#include <memory>
#include <optional>

#include "base/timers.h"
#include "contracts/backend_calls.h"
#include "desktop/build_config.h"
#include "desktop/shell_bridge_client.h"
#include "tracker/snapshot.h"
#include "tracker/storage_areas.h"
#include "tracker/tracker_host.h"

namespace orvanta::desktop {

inline constexpr int64_t kSyncTickMs = 60'000;

// The tray's timer for a snapshot: none without a running entry or with an unreadable start;
// the clock offset rounded to the nearest millisecond, halves up.
std::optional<Timer> trayTimerOf(const tracker::Snapshot& snapshot);

struct HostMeans {
    ShellBridgeClient bridge;
    std::function<void()> showWindow;
    // Opens an allowed URL in the browser; false when it could not.
    std::function<bool(const QString& url)> openInBrowser;
    QString dataDir;
    std::shared_ptr<base::TimerFacility> timers;  // default: the event loop's
};

class DesktopHost final : public tracker::TrackerHost {
public:
    DesktopHost(BuildConfig config, HostMeans means);
    ~DesktopHost() override;

    // What each sync tick does.
    void setOnSyncTick(std::function<void()> onTick) { onSyncTick_ = std::move(onTick); }
    void showWindow() { means_.showWindow(); }

    std::optional<tracker::TrackerConfig> config() const override;
    QCoro::Task<std::optional<contracts::Json>> read(tracker::StorageArea area,
                                                     std::string_view key) override;
    QCoro::Task<> write(tracker::StorageArea area, std::string_view key,
                        contracts::Json value) override;
    QCoro::Task<> remove(tracker::StorageArea area, std::string_view key) override;
    std::string kind() const override { return std::string(contracts::backend::kPlatformDesktop); }
    std::string appVersion() const override;
    QString dataDir() const override { return means_.dataDir; }
    QCoro::Task<> setSyncTimer(bool on) override;
    QCoro::Task<> onSnapshot(const tracker::Snapshot& snapshot) override;
    QCoro::Task<> openUrl(QString url) override;
    QCoro::Task<> showIdlePrompt() override;
    int64_t idleThresholdMs() const override { return config_.idleThresholdS * 1000; }

private:
    void armTick();

    BuildConfig config_;
    HostMeans means_;
    tracker::LocalStorageFile local_;
    tracker::SessionStorage session_;
    std::function<void()> onSyncTick_;
    std::optional<base::TimerFacility::Handle> tick_;
    QString lastTrayText_;
};

}  // namespace orvanta::desktop
