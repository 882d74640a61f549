/*
 * Brings up a bus and a compositor in one temporary folder, then points the test process's
 * environment at them. The order in SetUp carries the design: the bus comes first because its
 * address goes into the environment, the environment comes before the compositor that inherits it,
 * and WAYLAND_DISPLAY is set only once the socket is there. Services started by the bus are told
 * of the session last, if the compositor's description asks for it. TearDown also copes with a
 * SetUp that stopped halfway.
 */
#include "sessions/wayland_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "e2e/waiting.h"
#include "sessions/session_bus.h"

namespace orvanta::e2e {

namespace {

constexpr int kReadyTimeoutMs = 15'000;
const QString kSocketName = QStringLiteral("orvanta-test-wayland");

}  // namespace

void WaylandSession::SetUp() {
    // Both programs are looked up before anything is started, so a skipped run leaves no process
    // behind.
    for (const QString& tool : {compositor_.program, QStringLiteral("dbus-daemon")}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            GTEST_SKIP() << tool.toStdString()
                         << " is not installed (scripts/bootstrap installs it)";
        }
    }
    ASSERT_TRUE(directory_.isValid());
    // The folder serves as XDG_RUNTIME_DIR, which has to be accessible to its owner alone.
    QFile::setPermissions(directory_.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    busAddress_ = startSessionBus(sessionBus_, directory_.path(), compositor_.activation);
    ASSERT_FALSE(busAddress_.isEmpty()) << "dbus-daemon did not start";

    // The compositor inherits these variables. With no display named in them, it cannot open as a
    // window on the desktop the tests are run from.
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_RUNTIME_DIR", directory_.path().toUtf8());
    // What the desktop writes (kwin's shortcut registry, the portal's permissions) stays with
    // the session: no run sees an earlier one's.
    qputenv("XDG_CONFIG_HOME", directory_.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", directory_.filePath("data").toUtf8());
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toUtf8());
    // Set after the session's own variables, so a compositor's entry of the same name wins.
    for (const QString& name : compositor_.environment.keys()) {
        qputenv(name.toUtf8().constData(), compositor_.environment.value(name).toUtf8());
    }

    QString program = QStandardPaths::findExecutable(compositor_.program);
    if (compositor_.runCopy) {
        const QString copy = directory_.filePath(QFileInfo(program).fileName());
        ASSERT_TRUE(QFile::copy(program, copy));
        program = copy;
    }
    QStringList arguments;
    // Each argument is a copy because replace() edits in place: "--socket=%1" would become
    // "--socket=orvanta-test-wayland".
    for (QString argument : compositor_.arguments) arguments << argument.replace("%1", kSocketName);

    endWithTheTests(compositorProcess_);
    // Both output channels go to a file, so no pipe has to be drained while the tests run, and the
    // failure message below can quote them.
    compositorProcess_.setProcessChannelMode(QProcess::MergedChannels);
    compositorProcess_.setStandardOutputFile(directory_.filePath("compositor.log"));
    compositorProcess_.start(program, arguments);
    ASSERT_TRUE(compositorProcess_.waitForStarted()) << program.toStdString() << " did not start";

    const QString socket = directory_.filePath(kSocketName);
    // sessionBus() connects at its first use and keeps that connection, so
    // DBUS_SESSION_BUS_ADDRESS must already be set here.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_NE(bus, nullptr);
    const bool ready = waitUntil(
        [&] {
            // The socket alone is not enough when a ready service is named: the compositor may own
            // that name only later.
            return QFileInfo::exists(socket) &&
                   (compositor_.readyService.isEmpty() ||
                    bus->isServiceRegistered(compositor_.readyService));
        },
        kReadyTimeoutMs);
    if (!ready) {
        QFile log(directory_.filePath("compositor.log"));
        log.open(QIODevice::ReadOnly);
        FAIL() << program.toStdString() << " did not serve; it said:\n"
               << log.readAll().toStdString();
    }
    qputenv("WAYLAND_DISPLAY", kSocketName.toUtf8());
    if (compositor_.servicesSeeTheSession) shareTheSessionWithServices();
}

// What a desktop's start-up does once its compositor runs: the services the bus starts from then
// on (a portal's back end draws its dialogs) reach the compositor too.
void WaylandSession::shareTheSessionWithServices() {
    using Environment = QMap<QString, QString>;
    // Qt can send the map inside a QVariant only after its type is registered with QtDBus.
    qDBusRegisterMetaType<Environment>();
    Environment environment;
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
                             "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        environment.insert(name, qEnvironmentVariable(name));
    }
    // Inserted second, so these replace entries of the same name, as they do in SetUp.
    for (const QString& name : compositor_.environment.keys()) {
        environment.insert(name, compositor_.environment.value(name));
    }
    QDBusMessage update =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "UpdateActivationEnvironment");
    update.setArguments({QVariant::fromValue(environment)});
    // The call waits for the reply, so the bus has the new environment before any test can make it
    // start a service.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(update);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

void WaylandSession::TearDown() {
    // Services go first, while the bus can still report their process IDs; the bus goes last. An
    // empty address means no bus came up to ask.
    if (!busAddress_.isEmpty()) stopActivatedServices(busAddress_, compositor_.activatedServices);
    stop(compositorProcess_);
    stop(sessionBus_);
}

}  // namespace orvanta::e2e
