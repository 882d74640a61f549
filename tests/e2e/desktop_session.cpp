#include "e2e/desktop_session.h"

#include <QFile>
#include <QStandardPaths>

#include "e2e/waiting.h"
#include "e2e/x11_probe.h"

namespace orvanta::e2e {

namespace {

constexpr int kStartTimeoutMs = 15'000;

// A bus with no services to activate, so nothing but the tests and the program talks on it.
const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(3'000)) {
        process.kill();
        process.waitForFinished(3'000);
    }
}

}  // namespace

QString DesktopSession::startAndReadFirstLine(QProcess& process, const QString& program,
                                              const QStringList& arguments) {
    endWithTheTests(process);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(kStartTimeoutMs)) return {};
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!process.canReadLine() && !deadline.hasExpired()) {
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

void DesktopSession::SetUp() {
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

    QFile config(directory_.path() + "/bus.conf");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QString::fromLatin1(kBusConfig).arg(directory_.path()).toUtf8());
    config.close();
    const QString busAddress = startAndReadFirstLine(
        sessionBus_, "dbus-daemon",
        {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
    ASSERT_FALSE(busAddress.isEmpty()) << "dbus-daemon did not start";
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toUtf8());

    endWithTheTests(trayHost_);
    trayHost_.setStandardOutputFile(QProcess::nullDevice());
    trayHost_.setStandardErrorFile(QProcess::nullDevice());
    trayHost_.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                               "--width", "96", "--heighttype", "pixel", "--height", "32"});
    X11Probe probe;
    ASSERT_TRUE(waitUntil([&] { return probe.hasSelectionOwner("_NET_SYSTEM_TRAY_S0"); }))
        << "trayer did not take the system tray";
}

void DesktopSession::TearDown() {
    stop(trayHost_);
    stop(sessionBus_);
    stop(xServer_);
}

}  // namespace orvanta::e2e
