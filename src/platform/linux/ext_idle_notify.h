#pragma once

// Idleness from the compositor's ext-idle-notify-v1 notifications. Qt 6.4 does not hand out its
// own Wayland connection, so this opens one of its own, from a module of its own
// (orvanta_ext_idle_notify, beside the program): only Wayland sessions load it and the Wayland
// library it needs.

#include <chrono>
#include <memory>

#include "platform/idle_source.h"

namespace orvanta::platform {

// Empty when the module cannot be loaded, or the compositor cannot be reached or offers no
// ext_idle_notifier_v1 and seat.
// The compositor says when `timeout` has passed without input and when input comes back: before
// that the answer is 0, since the last input was less than `timeout` ago; after it, `timeout`
// plus the time since it said so.
std::unique_ptr<IdleSource> connectExtIdleNotify(std::chrono::milliseconds timeout);

}  // namespace orvanta::platform
