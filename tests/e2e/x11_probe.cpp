/*
 * Finds the windows of a process on the X display, reads their state and asks them to close.
 * windowsOf() walks the tree from the root and keeps the windows whose _NET_WM_PID matches, and
 * the finders return the first of these that fits by level, title, map state or override-redirect.
 * Nothing is cached, so a caller can poll until a window appears or goes. All calls share the one
 * connection that the constructor opens.
 */
#include "e2e/x11_probe.h"

#include <functional>
#include <stdexcept>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvanta::e2e {

namespace {

// Windows come and go while the tree is walked; their errors mean nothing here.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

std::optional<long> windowPid(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    std::optional<long> pid;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32) {
        // Xlib hands over format 32 data as C longs, even where a long has 64 bits, so the value
        // is read as a long.
        pid = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return pid;
}

std::string windowTitle(Display* display, Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}

bool hasClass(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return true;
}

}  // namespace

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the test display");
    // Xlib's default handler ends the program, so a window closing during a walk would end the
    // tests. The handler applies to the whole process, not just this connection.
    XSetErrorHandler(ignoreErrors);
}

X11Probe::~X11Probe() {
    XCloseDisplay(display_);
}

bool X11Probe::hasSelectionOwner(const char* selection) {
    return XGetSelectionOwner(display_, XInternAtom(display_, selection, False)) != None;
}

std::vector<X11Probe::Found> X11Probe::windowsOf(long pid) {
    std::vector<Found> found;
    const Window root = DefaultRootWindow(display_);
    std::function<void(Window)> walk = [&](Window parent) {
        Window rootReturn = None;
        Window parentReturn = None;
        Window* children = nullptr;
        unsigned int count = 0;
        // A window that has vanished gives zero here, and only its branch is skipped.
        if (!XQueryTree(display_, parent, &rootReturn, &parentReturn, &children, &count)) return;
        for (unsigned int i = 0; i < count; ++i) {
            // Top level means a direct child of the root; a window embedded in another one has the
            // flag false.
            if (windowPid(display_, children[i]) == pid)
                found.push_back({children[i], parent == root});
            // Goes down into windows of other processes too, since a tray icon lies inside the
            // tray host's window.
            walk(children[i]);
        }
        if (children) XFree(children);
    };
    walk(root);
    return found;
}

// A hidden window is found as well, so a caller that needs it on screen also asks isViewable().
std::optional<WindowId> X11Probe::topLevelWindow(long pid, const std::string& title) {
    for (const Found& window : windowsOf(pid)) {
        // Qt's client leader shares the title but has no class; a tooltip takes the
        // application's name as its title but bypasses the window manager.
        XWindowAttributes attributes{};
        if (window.topLevel && windowTitle(display_, window.window) == title &&
            hasClass(display_, window.window) &&
            XGetWindowAttributes(display_, window.window, &attributes) &&
            !attributes.override_redirect) {
            return window.window;
        }
    }
    return std::nullopt;
}

std::optional<WindowId> X11Probe::trayIcon(long pid) {
    for (const Found& window : windowsOf(pid)) {
        if (!window.topLevel && isViewable(window.window)) return window.window;
    }
    return std::nullopt;
}

std::optional<WindowId> X11Probe::shownPopup(long pid) {
    for (const Found& window : windowsOf(pid)) {
        XWindowAttributes attributes{};
        // Menus bypass the window manager, which tells them from the main window; the map state
        // leaves out closed ones that still exist.
        if (window.topLevel && XGetWindowAttributes(display_, window.window, &attributes) &&
            attributes.override_redirect && attributes.map_state == IsViewable) {
            return window.window;
        }
    }
    return std::nullopt;
}

bool X11Probe::isViewable(WindowId window) {
    XWindowAttributes attributes{};
    // A mapped window inside an unmapped parent is not viewable.
    return XGetWindowAttributes(display_, window, &attributes) &&
           attributes.map_state == IsViewable;
}

Geometry X11Probe::geometry(WindowId window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = None;
    // The position in the attributes is relative to the parent, so the origin is translated to
    // root coordinates. A window 400 wide at x = 440 has its centre at 440 + 200 = 640.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

void X11Probe::requestClose(WindowId window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    // XSendEvent only queues the message; without the flush it could stay in the buffer until a
    // later call.
    XFlush(display_);
}

}  // namespace orvanta::e2e
