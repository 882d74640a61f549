#pragma once

#include <memory>
#include <string>

#include "platform/notifier.h"

namespace orvanta::platform {

// Notifications through org.freedesktop.Notifications on the session bus, sent as `appName`.
std::unique_ptr<Notifier> createDBusNotifier(const std::string& appName);

}  // namespace orvanta::platform
