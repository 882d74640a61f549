/*
 * Runs the child processes behind the tests' desktops and gives them a private D-Bus bus.
 * startSessionBus writes a configuration into the caller's folder and passes dbus-daemon to
 * startAndReadFirstLine, because the first line the daemon prints is its address. Start-up
 * failures come back as an empty string, so callers test the result before they use it.
 * stopActivatedServices asks the running bus for process IDs, so it has to come before stop ends
 * the bus.
 */
#include "sessions/session_bus.h"

#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>

#include "e2e/waiting.h"

namespace orvanta::e2e {

namespace {

constexpr int kStartTimeoutMs = 15'000;

const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  %2
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

QString startAndReadFirstLine(QProcess& process, const QString& program,
                              const QStringList& arguments) {
    endWithTheTests(process);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(kStartTimeoutMs)) return {};
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // A read can deliver part of a line, so the loop waits for a whole one; all rounds share one
    // deadline.
    while (!process.canReadLine() && !deadline.hasExpired()) {
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

void stop(QProcess& process) {
    // A process that never started returns here, so teardown may call this after a SetUp that
    // ended early.
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(3'000)) {
        process.kill();
        process.waitForFinished(3'000);
    }
}

QString startSessionBus(QProcess& bus, const QString& directory, bool activation) {
    QFile config(directory + "/bus.conf");
    if (!config.open(QIODevice::WriteOnly)) return {};
    // The two-argument arg() fills both places in one pass, so a "%2" inside the folder's path
    // would stay as it is.
    config.write(QString::fromLatin1(kBusConfig)
                     .arg(directory, activation ? "<standard_session_servicedirs/>" : "")
                     .toUtf8());
    config.close();
    // With --nofork the daemon stays the child that `bus` holds, so stop(bus) reaches it.
    return startAndReadFirstLine(
        bus, "dbus-daemon",
        {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
}

void stopActivatedServices(const QString& busAddress, const QStringList& serviceNames) {
    const QString name = QStringLiteral("orvanta-tests-stop-services");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, name);
        QDBusConnectionInterface* daemon = bus.interface();
        for (const QString& service : serviceNames) {
            // Without a connection there is no interface, and a service nobody called has no
            // owner: both are passed over.
            if (!daemon || !daemon->isServiceRegistered(service)) continue;
            const uint pid = daemon->servicePid(service);
            if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
        }
    }
    QDBusConnection::disconnectFromBus(name);
}

}  // namespace orvanta::e2e
