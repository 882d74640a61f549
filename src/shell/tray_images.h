#pragma once

// The tray's two 32 x 32 images, painted once at start: a dark rounded square with an amber
// quarter disc while no timer is set, with a full amber disc while one runs.

#include <QIcon>

namespace orvanta::shell {

struct TrayImages {
    QIcon idle;
    QIcon running;
};

TrayImages paintTrayImages();

}  // namespace orvanta::shell
