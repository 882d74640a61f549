// GNOME's compositor, headless, under a session bus of its own for the whole test program; the
// bus starts the installed desktop portal when it is called. The portal does not see the
// compositor: with no GNOME back end installed it would fall back to KDE's, which would then run
// on mutter.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "sessions/wayland_session.h"

namespace {

QProcessEnvironment gnomeDesktop() {
    QProcessEnvironment environment;
    environment.insert("XDG_CURRENT_DESKTOP", "GNOME");
    return environment;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new orvanta::e2e::WaylandSession({
        .program = "mutter",
        .arguments = {"--headless", "--wayland", "--no-x11", "--virtual-monitor", "1024x768",
                      "--wayland-display", "%1"},
        .environment = gnomeDesktop(),
        .readyService = "org.gnome.Mutter.IdleMonitor",
        .activation = true,
        .activatedServices = {"org.freedesktop.portal.Desktop"},
    }));
    return RUN_ALL_TESTS();
}
