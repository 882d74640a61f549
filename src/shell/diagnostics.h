#pragma once

// The shell has no console and no log file: a failure the user may notice is one line on
// standard error, a fixed text followed by the error. The shell logs under "orvanta.shell", and
// the program writes that category's messages, and the event trace's ("orvanta.trace"), out as
// bare lines.

#include <string_view>

#include <QLoggingCategory>

namespace orvanta::shell {

Q_DECLARE_LOGGING_CATEGORY(lcShell)

inline constexpr std::string_view kSchemeNotRegistered = "orvanta:// not registered: ";
inline constexpr std::string_view kShortcutNotRegistered = "global shortcut not registered: ";
inline constexpr std::string_view kIdlePromptsOff = "idle prompts off: ";
#ifdef Q_OS_WIN
inline constexpr std::string_view kLaunchAtLoginNotChanged = "start with Windows not changed: ";
#else
inline constexpr std::string_view kLaunchAtLoginNotChanged = "start at login not changed: ";
#endif
inline constexpr std::string_view kStartFailed = "Orvanta failed to start: ";

// Logs `text` followed by `error` as a warning of lcShell.
void writeDiagnostic(std::string_view text, std::string_view error);

// From now on each message of lcShell and of the event trace goes to standard error as a line of
// its own text, with no category in front, also where Qt would send it elsewhere (a Windows program
// has no console). Other messages go on to the handler installed before.
void writeShellLinesToStandardError();

}  // namespace orvanta::shell
