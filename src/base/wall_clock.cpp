/*
 * Reads the system time through Qt and lets an empty WallClock stand for that clock.
 */
#include "base/wall_clock.h"

#include <QDateTime>

#include <algorithm>

namespace orvanta::base {

int64_t systemWallMs() {
    return std::max<int64_t>(0, QDateTime::currentMSecsSinceEpoch());
}

WallClock wallOrSystem(WallClock wall) {
    return wall ? std::move(wall) : WallClock(systemWallMs);
}

}  // namespace orvanta::base
