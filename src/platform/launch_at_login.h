#pragma once

// Launch at login for the current user: an entry that starts the program with the given
// arguments (Linux: $XDG_CONFIG_HOME/autostart/<fileName>.desktop; Windows: the HKCU Run key).

#include <memory>
#include <string>
#include <vector>

#include "platform/app_entry.h"
#include "platform/platform_error.h"

namespace orvanta::platform {

class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    // A question that cannot be answered counts as not enabled.
    virtual bool isEnabled() = 0;
    virtual Failure enable() = 0;
    virtual Failure disable() = 0;
};

std::unique_ptr<LaunchAtLogin> createLaunchAtLogin(const AppEntry& app,
                                                   const std::vector<std::string>& arguments);

}  // namespace orvanta::platform
