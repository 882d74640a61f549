#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>

#include "e2e/shell_process.h"
#include "e2e/waiting.h"
#include "e2e/x11_probe.h"
#include "platform/linux/desktop_entry.h"
#include "support/qt_printers.h"

namespace orvanta::e2e {
namespace {

const std::string kTitle = "Orvanta";
const QString kToggled = QStringLiteral("orvanta-trace: ov://action toggle");

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class ShellE2E : public ::testing::Test {
protected:
    // Starts the program and waits until its icon sits in the tray, which happens once the
    // set-up step is done and the event loop runs.
    void startShell(const QStringList& arguments) {
        shell.start(arguments);
        ASSERT_TRUE(waitUntil([&] {
            icon = probe.trayIcon(shell.pid());
            return icon.has_value();
        })) << "no tray icon";
    }

    bool windowShown() {
        const auto window = probe.topLevelWindow(shell.pid(), kTitle);
        return window && probe.isViewable(*window);
    }

    // Opens the tray menu with the right button and chooses the item `position` rows down.
    // Clicks alternate between two points of the icon: two quick clicks at one point would be a
    // double click, which opens no menu.
    void chooseMenuItem(int position) {
        const QString offset = QString::number(menusOpened++ % 2 == 0 ? 4 : 16);
        xdotool({"mousemove", "--window", QString::number(*icon), offset, offset, "click", "3"});
        ASSERT_TRUE(waitUntil([&] { return probe.shownPopup(shell.pid()).has_value(); }));
        QStringList keys = {"key"};
        for (int i = 0; i < position; ++i) keys.append("Down");
        xdotool(keys << "Return");
        ASSERT_TRUE(waitUntil([&] { return !probe.shownPopup(shell.pid()).has_value(); }));
    }

    TestHome home;
    ShellProcess shell{home};
    X11Probe probe;
    std::optional<WindowId> icon;
    int menusOpened = 0;
};

TEST_F(ShellE2E, StartedMinimizedItShowsOnlyItsTrayIconUntilALeftClick) {
    startShell({"--minimized"});
    EXPECT_FALSE(windowShown());

    xdotool({"mousemove", "--window", QString::number(*icon), "5", "5", "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return windowShown(); }));
    const Geometry window = probe.geometry(*probe.topLevelWindow(shell.pid(), kTitle));
    EXPECT_EQ(window.width, 400);
    EXPECT_EQ(window.height, 640);
    EXPECT_EQ(window.x + window.width / 2, 1280 / 2);
    EXPECT_EQ(window.y + window.height / 2, 800 / 2);
}

TEST_F(ShellE2E, TheCloseButtonHidesTheWindowAndTheShowHotkeyBringsItBack) {
    startShell({});
    ASSERT_TRUE(waitUntil([&] { return windowShown(); }));

    probe.requestClose(*probe.topLevelWindow(shell.pid(), kTitle));
    ASSERT_TRUE(waitUntil([&] { return !windowShown(); }));
    EXPECT_TRUE(shell.isRunning());

    xdotool({"key", "ctrl+alt+shift+b"});
    EXPECT_TRUE(waitUntil([&] { return windowShown(); }));
}

TEST_F(ShellE2E, ASecondLaunchHandsItsLinkToTheRunningCopyAndEndsWithStatusZero) {
    startShell({"--minimized"});

    ShellProcess second(home);
    second.start({"orvanta://link/?code=" + QString(64, u'a')});
    EXPECT_TRUE(second.waitForExit(0));

    // The trace leaves out the query, which carries the code.
    EXPECT_TRUE(shell.waitForLines("orvanta-trace: deep-link://new-url orvanta://link/"));
    EXPECT_EQ(shell.countLines("code="), 0);
    EXPECT_TRUE(waitUntil([&] { return windowShown(); }));
}

// A browser may open the link where no display is set; handing it over needs none.
TEST_F(ShellE2E, ASecondLaunchWithoutADisplayStillHandsItsLinkOver) {
    startShell({"--minimized"});

    ShellProcess second(home);
    second.removeEnvironmentVariable("DISPLAY");
    const QString code(64, u'b');
    second.start({"orvanta://link?code=" + code});
    EXPECT_TRUE(second.waitForExit(0));
    EXPECT_EQ(second.lines(), QStringList());
    EXPECT_TRUE(shell.waitForLines("orvanta-trace: deep-link://new-url orvanta://link"));
    EXPECT_EQ(shell.countLines(code), 0);
}

// Another user of the same computer cannot hand the running copy a link: that launch runs as
// a copy of its own instead.
using SecurityShellE2E = ShellE2E;
TEST_F(SecurityShellE2E, AnotherUsersLaunchCannotReachTheRunningCopy) {
    if (geteuid() != 0) GTEST_SKIP() << "launching as another user needs root";
    startShell({"--minimized"});

    QProcess other;
    endWithTheTests(other);
    other.setProcessEnvironment(home.environment());
    other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", ORVANTA_BINARY,
                            "--minimized", "orvanta://link?code=" + QString(64, u'c')});
    QString output;
    EXPECT_TRUE(waitUntil([&] {
        other.waitForReadyRead(20);
        output += QString::fromUtf8(other.readAllStandardError());
        return output.contains("orvanta-trace: tray-tooltip") ||
               other.state() == QProcess::NotRunning;
    })) << output.toStdString();
    EXPECT_TRUE(output.contains("orvanta-trace: tray-tooltip")) << output.toStdString();
    other.kill();
    other.waitForFinished();
    EXPECT_EQ(shell.countLines("deep-link://new-url"), 0);
}

TEST_F(ShellE2E, TheToggleHotkeySendsOneActionPerPressAlsoWhenHeld) {
    startShell({"--minimized"});
    xdotool({"key", "ctrl+alt+shift+s"});
    ASSERT_TRUE(shell.waitForLines(kToggled, 1));

    // Pressing a key that is already down is what the key's auto-repeat does.
    xdotool({"keydown", "ctrl+alt+shift+s", "keydown", "s", "keydown", "s", "keydown", "s", "keyup",
             "s", "keyup", "ctrl+alt+shift"});
    xdotool({"key", "ctrl+alt+shift+s"});
    ASSERT_TRUE(shell.waitForLines(kToggled, 3));
    // Key events arrive in order, so once the show hotkey has acted every press before it has.
    xdotool({"key", "ctrl+alt+shift+b"});
    ASSERT_TRUE(waitUntil([&] { return windowShown(); }));
    EXPECT_EQ(shell.countLines(kToggled), 3);

    xdotool({"key", "ctrl+shift+s", "ctrl+alt+s"});
    xdotool({"key", "ctrl+alt+shift+s"});
    ASSERT_TRUE(shell.waitForLines(kToggled, 4));
    EXPECT_EQ(shell.countLines(kToggled), 4);
}

TEST_F(ShellE2E, TheHotkeysWorkWithCapsLockAndNumLockOn) {
    startShell({"--minimized"});
    xdotool({"key", "Caps_Lock", "Num_Lock"});
    xdotool({"key", "ctrl+alt+shift+s"});
    EXPECT_TRUE(shell.waitForLines(kToggled));
    xdotool({"key", "ctrl+alt+shift+b"});
    EXPECT_TRUE(waitUntil([&] { return windowShown(); }));
    xdotool({"key", "Caps_Lock", "Num_Lock"});
}

TEST_F(ShellE2E, TheTrayMenuSwitchesLaunchAtLoginAndTheSchemeIsRegisteredAtStart) {
    startShell({"--minimized"});
    // A build folder whose path needs quoting is named by a link of a plain path.
    const QString executable = *platform::desktopExecValue({ORVANTA_BINARY});
    const QString handler = platform::isPlainExecWord(ORVANTA_BINARY)
                                ? executable
                                : home.home() + "/.local/share/orvanta/bin/orvanta";
    EXPECT_EQ(readAll(home.home() + "/.local/share/applications/orvanta.desktop"),
              "[Desktop Entry]\nType=Application\nName=Orvanta\nExec=" + handler +
                  " %u\nNoDisplay=true\nMimeType=x-scheme-handler/orvanta;\n");
    EXPECT_TRUE(readAll(home.home() + "/.config/mimeapps.list")
                    .contains("x-scheme-handler/orvanta=orvanta.desktop;"));

    const QString autostart = home.home() + "/.config/autostart/orvanta.desktop";
    chooseMenuItem(4);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(autostart); }));
    EXPECT_TRUE(readAll(autostart).contains("Exec=" + executable + " --minimized\n"));
    chooseMenuItem(4);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(autostart); }));
}

TEST_F(ShellE2E, TheTrayMenuSendsItsActionsAndQuitEndsWithStatusZero) {
    startShell({"--minimized"});
    chooseMenuItem(1);
    EXPECT_TRUE(shell.waitForLines(kToggled));
    chooseMenuItem(3);
    EXPECT_TRUE(shell.waitForLines("orvanta-trace: ov://action open_app"));
    chooseMenuItem(5);
    EXPECT_TRUE(shell.waitForExit(0));
}

TEST_F(ShellE2E, WithoutADisplayTheStartFailsWithItsMessage) {
    shell.setEnvironmentVariable("DISPLAY", ":65000");
    shell.start({});
    EXPECT_TRUE(shell.waitForExit(1));
    EXPECT_EQ(shell.lines(),
              QStringList{"Orvanta failed to start: cannot open the X display \":65000\""});
}

TEST_F(ShellE2E, AStartAfterACrashTakesOverWhatTheCrashedCopyLeft) {
    startShell({"--minimized"});
    shell.kill();

    ShellProcess next(home);
    next.start({"--minimized"});
    EXPECT_TRUE(waitUntil([&] { return probe.trayIcon(next.pid()).has_value(); }));
    ShellProcess later(home);
    later.start({});
    EXPECT_TRUE(later.waitForExit(0));
}

}  // namespace
}  // namespace orvanta::e2e
