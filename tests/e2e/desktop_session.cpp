/*
 * Starts an X server, a session bus and a tray host, and points the test process's environment at
 * the first two, so that programs launched later inherit them. The tray host finds the X server
 * through DISPLAY, so that variable is set before it starts. TearDown stops the three in reverse
 * order, clients before the server they are connected to.
 */
#include "e2e/desktop_session.h"

#include <QStandardPaths>

#include "e2e/waiting.h"
#include "e2e/x11_probe.h"
#include "sessions/session_bus.h"

namespace orvanta::e2e {

void DesktopSession::SetUp() {
    // The first tool not found ends SetUp here, before any process has been started.
    for (const char* tool : {"Xvfb", "dbus-daemon", "trayer", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs it)";
        }
    }
    ASSERT_TRUE(directory_.isValid());

    // -displayfd picks a free display and prints its number.
    const QString display = startAndReadFirstLine(
        xServer_, "Xvfb",
        {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    qputenv("DISPLAY", (":" + display).toUtf8());
    // An X11 session, also when the tests run inside a Wayland one.
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", "x11");

    const QString busAddress = startSessionBus(sessionBus_, directory_.path());
    ASSERT_FALSE(busAddress.isEmpty()) << "dbus-daemon did not start";
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toUtf8());

    endWithTheTests(trayHost_);
    trayHost_.setStandardOutputFile(QProcess::nullDevice());
    trayHost_.setStandardErrorFile(QProcess::nullDevice());
    trayHost_.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                               "--width", "96", "--heighttype", "pixel", "--height", "32"});
    X11Probe probe;
    // A started process is not yet a tray: icons can dock only once this selection has an owner.
    // S0 stands for screen 0, the one Xvfb was given.
    ASSERT_TRUE(waitUntil([&] { return probe.hasSelectionOwner("_NET_SYSTEM_TRAY_S0"); }))
        << "trayer did not take the system tray";
}

void DesktopSession::TearDown() {
    stop(trayHost_);
    stop(sessionBus_);
    stop(xServer_);
}

}  // namespace orvanta::e2e
