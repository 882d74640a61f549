// GNOME's compositor, headless, under a session bus of its own for the whole test program.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "sessions/wayland_session.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new orvanta::e2e::WaylandSession({
        .program = "mutter",
        .arguments = {"--headless", "--wayland", "--no-x11", "--virtual-monitor", "1024x768",
                      "--wayland-display", "%1"},
        .readyService = "org.gnome.Mutter.IdleMonitor",
    }));
    return RUN_ALL_TESTS();
}
