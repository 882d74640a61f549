// KDE's compositor, headless, under a session bus of its own for the whole test program. The
// installed kwin_wayland carries a file capability that some machines refuse to grant; a copy
// of it, under the same name, runs. Without permission checks kwin offers its fake input to the
// tests. kwin serves the shortcut registry (org.kde.kglobalaccel) itself; the bus starts the
// desktop portal and KDE's back end, a Qt 5 program that runs on kwin, when they are called.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "sessions/wayland_session.h"

namespace {

QProcessEnvironment kdeDesktop() {
    QProcessEnvironment environment;
    environment.insert("KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1");
    environment.insert("XDG_CURRENT_DESKTOP", "KDE");
    environment.insert("QT_QPA_PLATFORM", "wayland");
    return environment;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new orvanta::e2e::WaylandSession({
        .program = "kwin_wayland",
        .arguments = {"--virtual", "--no-lockscreen", "--socket", "%1"},
        .environment = kdeDesktop(),
        .readyService = "org.kde.kglobalaccel",
        .runCopy = true,
        .activation = true,
        .activatedServices = {"org.freedesktop.portal.Desktop",
                              "org.freedesktop.impl.portal.desktop.kde",
                              "org.freedesktop.impl.portal.PermissionStore",
                              "org.freedesktop.portal.Documents"},
        .servicesSeeTheSession = true,
    }));
    return RUN_ALL_TESTS();
}
