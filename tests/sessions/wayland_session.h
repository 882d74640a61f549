#pragma once

// A headless Wayland compositor for the end-to-end tests, under a session bus of its own, both
// started by the tests. The test process gets WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
// DBUS_SESSION_BUS_ADDRESS pointing at them, and no DISPLAY: nothing reaches an X server.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvanta::e2e {

struct Compositor {
    QString program;
    // "%1" stands for the name of the Wayland socket.
    QStringList arguments = {};
    // Set for the compositor and the test process alike.
    QProcessEnvironment environment = {};
    // A bus name the compositor owns once it serves its D-Bus interfaces; empty: none to wait for.
    QString readyService = {};
    // Runs a copy from the session's folder: the installed file may carry capabilities the
    // machine refuses to grant.
    bool runCopy = false;
    // The bus starts the installed services (a desktop portal) when they are called; they are
    // ended with the session.
    bool activation = false;
    QStringList activatedServices = {};
    // The services the bus starts get WAYLAND_DISPLAY and the rest of the session's environment,
    // `environment` too, as a desktop's start-up gives them; else the test program's as it was
    // before the session, with no display.
    bool servicesSeeTheSession = false;
};

class WaylandSession : public ::testing::Environment {
public:
    explicit WaylandSession(Compositor compositor) : compositor_(std::move(compositor)) {}

    void SetUp() override;
    void TearDown() override;

private:
    void shareTheSessionWithServices();

    Compositor compositor_;
    QTemporaryDir directory_;
    QProcess sessionBus_;
    QString busAddress_;
    QProcess compositorProcess_;
};

}  // namespace orvanta::e2e
