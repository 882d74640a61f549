// KDE's compositor, headless, under a session bus of its own for the whole test program. The
// installed kwin_wayland carries a file capability that some machines refuse to grant; a copy
// of it, under the same name, runs.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "sessions/wayland_session.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new orvanta::e2e::WaylandSession({
        .program = "kwin_wayland",
        .arguments = {"--virtual", "--no-lockscreen", "--socket", "%1"},
        .runCopy = true,
    }));
    return RUN_ALL_TESTS();
}
