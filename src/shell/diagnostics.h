#pragma once

// The shell has no console and no log file: a failure the user may notice is one line on
// standard error, a fixed text followed by the error.

#include <string_view>

namespace orvanta::shell {

inline constexpr std::string_view kSchemeNotRegistered = "orvanta:// not registered: ";
inline constexpr std::string_view kShortcutNotRegistered = "global shortcut not registered: ";
inline constexpr std::string_view kLaunchAtLoginNotChanged = "start with Windows not changed: ";
inline constexpr std::string_view kStartFailed = "Orvanta failed to start: ";

void writeDiagnostic(std::string_view text, std::string_view error);

}  // namespace orvanta::shell
