#pragma once

// Whether the desktop asks applications for a dark appearance (Linux: the desktop portal's
// "color-scheme" setting; Windows: "AppsUseLightTheme" under the user's personalisation key).

#include <functional>
#include <memory>

namespace orvanta::platform {

// Watching lasts as long as this lives.
class ColorSchemeWatch {
public:
    virtual ~ColorSchemeWatch() = default;
};

// Calls `report` with the preference once it is known and again on every change. A desktop
// that states none counts as light. Linux reports on the calling thread's event loop; Windows
// reports the first time before returning and later from a thread of the watch's own.
std::unique_ptr<ColorSchemeWatch> watchColorScheme(std::function<void(bool dark)> report);

}  // namespace orvanta::platform
