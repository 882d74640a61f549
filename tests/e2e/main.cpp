// The end-to-end tests share one desktop per test program run; QtDBus and QProcess need an
// application object.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "e2e/desktop_session.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new orvanta::e2e::DesktopSession);
    return RUN_ALL_TESTS();
}
