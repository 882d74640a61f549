#pragma once

// What every view of one window shares: its tracker connection, the theme, the network's state
// and the clock and timers its ticking clocks run on (injected by tests).

#include <memory>

#include "contracts/hlc.h"
#include "sync/timers.h"

namespace orvanta::ui {

class NetworkStatus;
class Theme;
class TrackerConnection;

struct ViewContext {
    TrackerConnection& tracker;
    const Theme& theme;
    const NetworkStatus& network;
    contracts::WallClock wall;
    std::shared_ptr<sync::TimerFacility> timers;
};

}  // namespace orvanta::ui
