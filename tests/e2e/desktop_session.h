#pragma once

// A desktop for the end-to-end tests, started by the tests themselves: an X server (Xvfb) on a
// free display, a session bus of their own (dbus-daemon) and a tray host (trayer). The test
// process gets DISPLAY and DBUS_SESSION_BUS_ADDRESS pointing at them.

#include <memory>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvanta::e2e {

class DesktopSession : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    QTemporaryDir directory_;
    QProcess xServer_;
    QProcess sessionBus_;
    QProcess trayHost_;
};

}  // namespace orvanta::e2e
