#pragma once

// Looks at the test display as a window manager would, and sends what one sends.

#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace orvanta::e2e {

using WindowId = unsigned long;

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class X11Probe {
public:
    // The display in $DISPLAY.
    X11Probe();
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool hasSelectionOwner(const char* selection);

    // The process's top-level window titled `title`, once it exists.
    std::optional<WindowId> topLevelWindow(long pid, const std::string& title);
    // The process's window embedded in the tray host.
    std::optional<WindowId> trayIcon(long pid);
    // A popup of the process (a menu) on screen.
    std::optional<WindowId> shownPopup(long pid);

    bool isViewable(WindowId window);
    Geometry geometry(WindowId window);
    // The close button's request: WM_DELETE_WINDOW in a WM_PROTOCOLS message.
    void requestClose(WindowId window);

private:
    struct Found {
        WindowId window;
        bool topLevel;
    };
    std::vector<Found> windowsOf(long pid);

    _XDisplay* display_ = nullptr;
};

}  // namespace orvanta::e2e
