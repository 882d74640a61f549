#pragma once

// The one view the window shows: the tracker window, or the idle dialog while the tracker holds
// a time away to resolve. Both are built afresh at each switch; the tracker connection, with its
// refused change, is the window's and outlives them.

#include <QWidget>

#include <memory>

#include "base/timers.h"
#include "base/wall_clock.h"
#include "ui/tracker_connection.h"
#include "ui/view_context.h"

namespace orvanta::ui {

class IdleDialog;
class NetworkStatus;
class Theme;
class TrackerWindow;

class RootView : public QWidget {
public:
    // Shows what `tracker` holds and brings it up to date. `wall` and `timers` drive the ticking
    // clocks (default: the system's and the event loop's).
    RootView(TrackerConnection& tracker, Theme& theme, NetworkStatus& network,
             QWidget* parent = nullptr, base::WallClock wall = {},
             std::shared_ptr<base::TimerFacility> timers = {});
    ~RootView() override;

    TrackerConnection& tracker() { return tracker_; }

private:
    void render();

    TrackerConnection& tracker_;
    ViewContext context_;
    QWidget* shown_ = nullptr;
    TrackerWindow* trackerWindow_ = nullptr;
    IdleDialog* idleDialog_ = nullptr;
};

}  // namespace orvanta::ui
