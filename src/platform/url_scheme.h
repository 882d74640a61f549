#pragma once

// Makes this program the current user's handler of a URL scheme (Linux: a desktop entry with
// x-scheme-handler/<scheme> made the user's default; Windows: HKCU\Software\Classes\<scheme>).

#include <string>

#include "platform/app_entry.h"
#include "platform/platform_error.h"

namespace orvanta::platform {

Failure registerUrlScheme(const AppEntry& app, const std::string& scheme);

}  // namespace orvanta::platform
