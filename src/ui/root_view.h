#pragma once

// The one view the window shows: the tracker window, or the idle dialog while the tracker holds
// a time away to resolve. Both are built afresh at each switch; the tracker connection, with its
// refused change, stays.

#include <QWidget>

#include <memory>

#include "contracts/hlc.h"
#include "sync/timers.h"
#include "ui/tracker_connection.h"
#include "ui/view_context.h"

namespace orvanta::ui {

class IdleDialog;
class NetworkStatus;
class Theme;
class TrackerWindow;

class RootView : public QWidget {
public:
    // `wall` and `timers` drive the ticking clocks (default: the system's and the event loop's).
    RootView(std::shared_ptr<TrackerPort> port, Theme& theme, NetworkStatus& network,
             QWidget* parent = nullptr, contracts::WallClock wall = {},
             std::shared_ptr<sync::TimerFacility> timers = {});
    ~RootView() override;

    TrackerConnection& tracker() { return tracker_; }

private:
    void render();

    TrackerConnection tracker_;
    ViewContext context_;
    QWidget* shown_ = nullptr;
    TrackerWindow* trackerWindow_ = nullptr;
    IdleDialog* idleDialog_ = nullptr;
};

}  // namespace orvanta::ui
