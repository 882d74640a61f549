#pragma once

// What every view of one window shares: its tracker connection, the theme, the network's state
// and the clock and timers its views run on (the system's unless tests inject theirs; never
// empty).

#include <memory>

#include "base/timers.h"
#include "base/wall_clock.h"

namespace orvanta::ui {

class NetworkStatus;
class Theme;
class TrackerConnection;

struct ViewContext {
    TrackerConnection& tracker;
    const Theme& theme;
    const NetworkStatus& network;
    base::WallClock wall;
    std::shared_ptr<base::TimerFacility> timers;
};

}  // namespace orvanta::ui
