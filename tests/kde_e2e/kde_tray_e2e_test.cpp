#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QStandardPaths>

#include "e2e/shell_process.h"
#include "e2e/waiting.h"
#include "sessions/session_bus.h"

namespace orvanta::e2e {
namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

QDBusMessage callWatcher(const QString& interface, const QString& method,
                         const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

// The process behind each item the watcher holds; an item is named by its bus name, with or
// without its object path.
QList<uint> itemProcesses() {
    const QDBusMessage items = callWatcher("org.freedesktop.DBus.Properties", "Get",
                                           {kWatcher, "RegisteredStatusNotifierItems"});
    QList<uint> processes;
    for (const QString& item :
         items.arguments().value(0).value<QDBusVariant>().variant().toStringList()) {
        processes << QDBusConnection::sessionBus().interface()->servicePid(
            item.section(u'/', 0, 0));
    }
    return processes;
}

// Plasma's panel finds tray icons through a StatusNotifierWatcher, which kwin does not run: the
// one Debian ships stands in for the panel's, and this test registers as the panel. Qt then
// hands the program's icon to the watcher instead of looking for an XEmbed tray.
TEST(KdeTrayE2E, TheIconRegistersAsAStatusNotifierItemWhereAWatcherAndAHostRun) {
    if (QStandardPaths::findExecutable("status-notifier-watcher").isEmpty()) {
        GTEST_SKIP() << "status-notifier-watcher is not installed (scripts/bootstrap installs it)";
    }
    QProcess watcher;
    endWithTheTests(watcher);
    watcher.setStandardOutputFile(QProcess::nullDevice());
    watcher.setStandardErrorFile(QProcess::nullDevice());
    watcher.start("status-notifier-watcher", QStringList());
    // It takes its name before it serves the name's object.
    ASSERT_TRUE(waitUntil([&] {
        return callWatcher(kWatcher, "RegisterStatusNotifierHost",
                           {QDBusConnection::sessionBus().baseService()})
                   .type() == QDBusMessage::ReplyMessage;
    })) << "no StatusNotifierWatcher";

    // The program runs on X11, through the Xwayland server that kwin would start for it; its
    // runtime folder is its own, so kwin's socket goes by path.
    QProcess xwayland;
    const QString display = startAndReadFirstLine(xwayland, "Xwayland", {"-displayfd", "1"});
    ASSERT_FALSE(display.isEmpty()) << "Xwayland did not start";
    TestHome home;
    ShellProcess shell(home);
    shell.setEnvironmentVariable("DISPLAY", ":" + display);
    shell.setEnvironmentVariable("XDG_CURRENT_DESKTOP", "KDE");
    shell.setEnvironmentVariable("WAYLAND_DISPLAY",
                                 QDir(qEnvironmentVariable("XDG_RUNTIME_DIR"))
                                     .filePath(qEnvironmentVariable("WAYLAND_DISPLAY")));
    shell.start({"--minimized"});
    EXPECT_TRUE(waitUntil([&] { return itemProcesses().contains(uint(shell.pid())); }))
        << shell.lines().join(u'\n').toStdString();
    shell.kill();
    stop(xwayland);
    stop(watcher);
}

}  // namespace
}  // namespace orvanta::e2e
