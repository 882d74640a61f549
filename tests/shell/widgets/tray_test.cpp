#include <gtest/gtest.h>

#include "contracts/json.h"
#include "shell/shell_commands.h"
#include "shell/tray.h"
#include "shell/tray_balloon_notifier.h"
#include "support/captured_log.h"
#include "support/qt_printers.h"

namespace orvanta::shell {
namespace {

using contracts::parseJson;
using orvanta::testing::CapturedLog;

// Launch at login, in the words of the system the program runs on.
#ifdef Q_OS_WIN
const char* const kAutostartText = "Start with Windows";
const char* const kAutostartNotChanged = "start with Windows not changed: ";
#else
const char* const kAutostartText = "Start at login";
const char* const kAutostartNotChanged = "start at login not changed: ";
#endif

class FakeLaunchAtLogin : public platform::LaunchAtLogin {
public:
    bool isEnabled() override { return enabled; }
    platform::Failure enable() override { return change(true); }
    platform::Failure disable() override { return change(false); }

    bool enabled = false;
    bool locked = false;

private:
    platform::Failure change(bool to) {
        if (locked) return "the entry is locked";
        enabled = to;
        return std::nullopt;
    }
};

constexpr int64_t kNow = 1'700'000'000'000;
const char* kTimerOf65Minutes =
    R"({"timer":{"startMs":1699996100000,"description":"Write report","offsetMs":0}})";

class TrayTest : public ::testing::Test {
protected:
    TrayTest() { tray.build(); }

    const TrayItems& items() const { return *tray.state().items; }
    QStringList menuIds() const {
        QStringList ids;
        for (const QAction* item : items().icon->contextMenu()->actions()) {
            ids.append(item->isSeparator() ? QStringLiteral("-") : item->objectName());
        }
        return ids;
    }
    QAction* item(QLatin1String id) const {
        return items().icon->contextMenu()->findChild<QAction*>(id);
    }
    bool showsRunningImage() const {
        return items().icon->icon().cacheKey() == items().images.running.cacheKey();
    }
    void setTimer(const char* arguments) {
        ASSERT_EQ(commands.set_timer(parseJson(arguments)), std::nullopt);
    }

    FakeLaunchAtLogin launchAtLogin;
    int64_t now = kNow;
    QStringList sent;
    int shown = 0;
    int quits = 0;
    Tray tray{
        launchAtLogin,
        TrayActions{[this] { ++shown; }, [this](const QString& action) { sent.append(action); },
                    [this] { ++quits; }},
        [this] { return now; }};
    IdleWatch idleWatch;
    ShellCommands commands{tray, idleWatch};
};

TEST_F(TrayTest, BuildsTheIconAndMenuInTheirOrder) {
    EXPECT_EQ(menuIds(),
              (QStringList{"toggle", "show", "web", "shortcuts", "-", "autostart", "-", "quit"}));
    EXPECT_FALSE(item(kShortcutsItem)->isVisible());
    QStringList texts;
    for (const char* id : {"toggle", "show", "web", "autostart", "quit"}) {
        const QAction* action = item(QLatin1String(id));
        ASSERT_NE(action, nullptr) << id;
        EXPECT_TRUE(action->isEnabled());
        EXPECT_TRUE(action->shortcut().isEmpty());
        texts.append(action->text());
    }
    EXPECT_EQ(texts, (QStringList{"Start timer", "Show Orvanta", "Open Orvanta on the web",
                                  kAutostartText, "Quit Orvanta"}));
    EXPECT_TRUE(item(kAutostartItem)->isCheckable());
    EXPECT_FALSE(item(kAutostartItem)->isChecked());
    EXPECT_EQ(items().icon->objectName(), "main");
    EXPECT_EQ(items().icon->toolTip(), "Orvanta");
    EXPECT_FALSE(showsRunningImage());
    EXPECT_TRUE(items().icon->isVisible());
}

// Where the desktop binds no global shortcut, the menu says so rather than leave the keys dead.
TEST_F(TrayTest, ShortcutsUnavailableShowsADisabledNote) {
    tray.showShortcutsUnavailable();
    EXPECT_TRUE(item(kShortcutsItem)->isVisible());
    EXPECT_FALSE(item(kShortcutsItem)->isEnabled());
    EXPECT_EQ(item(kShortcutsItem)->text(), "Keyboard shortcuts unavailable on this desktop");
    item(kShortcutsItem)->trigger();
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(shown, 0);
}

TEST(TrayBuild, ChecksTheLaunchAtLoginItemWhenEnabled) {
    FakeLaunchAtLogin launchAtLogin;
    launchAtLogin.enabled = true;
    Tray tray(launchAtLogin, TrayActions{});
    tray.build();
    EXPECT_TRUE(tray.state().items->autostart->isChecked());
}

TEST_F(TrayTest, ATimerShowsItsElapsedTimeAndTheRunningImageUntilCleared) {
    setTimer(kTimerOf65Minutes);
    EXPECT_EQ(item(kToggleItem)->text(), "Stop timer (1:05)");
    EXPECT_EQ(items().icon->toolTip(), QStringLiteral("Orvanta \u00B7 1:05 \u00B7 Write report"));
    EXPECT_TRUE(showsRunningImage());
    EXPECT_TRUE(tray.tickerRunning());

    now += 2 * 60'000;
    tray.refresh_tray();  // what the ticker does
    EXPECT_EQ(item(kToggleItem)->text(), "Stop timer (1:07)");

    setTimer(R"({"timer":null})");
    EXPECT_EQ(item(kToggleItem)->text(), "Start timer");
    EXPECT_EQ(items().icon->toolTip(), "Orvanta");
    EXPECT_FALSE(showsRunningImage());
    EXPECT_FALSE(tray.tickerRunning());
}

TEST_F(TrayTest, ARefusedTimerLeavesTheTrayAsItWas) {
    setTimer(kTimerOf65Minutes);
    const auto refused =
        commands.set_timer(parseJson(R"({"timer":{"startMs":1.5,"description":"","offsetMs":0}})"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(tray.state().timer->description, "Write report");
    EXPECT_EQ(item(kToggleItem)->text(), "Stop timer (1:05)");
}

TEST_F(TrayTest, NewLabelsChangeEveryItemAndTheTooltipAtOnce) {
    setTimer(R"({"timer":{"startMs":1700000000000,"description":" ","offsetMs":0}})");
    ASSERT_EQ(
        commands.set_labels(parseJson(
            R"json({"labels":{"start":"Timer starten","stop":"Timer stoppen","show":"Zeigen",)json"
            R"json("web":"Im Web","autostart":"Mit Windows starten","quit":"Beenden",)json"
            R"json("noDescription":"(ohne Beschreibung)",)json"
            R"json("shortcutsUnavailable":"Keine Tastenk\u00fcrzel"}})json")),
        std::nullopt);
    EXPECT_EQ(item(kToggleItem)->text(), "Timer stoppen (0:00)");
    EXPECT_EQ(item(kShowItem)->text(), "Zeigen");
    EXPECT_EQ(item(kWebItem)->text(), "Im Web");
    EXPECT_EQ(item(kAutostartItem)->text(), "Mit Windows starten");
    EXPECT_EQ(item(kQuitItem)->text(), "Beenden");
    EXPECT_EQ(item(kShortcutsItem)->text(), QStringLiteral("Keine Tastenk\u00fcrzel"));
    EXPECT_EQ(items().icon->toolTip(),
              QStringLiteral("Orvanta \u00B7 0:00 \u00B7 (ohne Beschreibung)"));

    EXPECT_TRUE(commands.set_labels(parseJson(R"({"labels":{"start":"x"}})")));
    EXPECT_EQ(item(kShowItem)->text(), "Zeigen");
}

TEST_F(TrayTest, AnAmpersandInALabelIsShownNotReadAsAnAccelerator) {
    desktop::Labels labels;
    labels.quit = QStringLiteral("Quit & close");
    tray.setLabels(labels);
    EXPECT_EQ(item(kQuitItem)->text(), "Quit && close");
}

TEST_F(TrayTest, MenuItemsSendActionsShowOrQuit) {
    for (const char* id : {"toggle", "web", "show", "quit"}) item(QLatin1String(id))->trigger();
    tray.onMenuItem(QStringLiteral("other"));
    EXPECT_EQ(sent, (QStringList{"toggle", "open_app"}));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(TrayTest, OnlyALeftClickShowsTheWindow) {
    for (auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick,
                        QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
        emit items().icon->activated(reason);
    }
    EXPECT_EQ(shown, 0);
    emit items().icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(TrayTest, TheLaunchAtLoginItemSwitchesAndShowsTheRealState) {
    item(kAutostartItem)->trigger();
    EXPECT_TRUE(launchAtLogin.enabled);
    EXPECT_TRUE(item(kAutostartItem)->isChecked());
    item(kAutostartItem)->trigger();
    EXPECT_FALSE(launchAtLogin.enabled);
    EXPECT_FALSE(item(kAutostartItem)->isChecked());

    launchAtLogin.locked = true;
    const CapturedLog log;
    item(kAutostartItem)->trigger();
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("orvanta.shell: ") + kAutostartNotChanged +
                                       "the entry is locked"});
    EXPECT_FALSE(item(kAutostartItem)->isChecked());
}

TEST(TrayBeforeBuild, KeepsTheTimerAndDrawsNothing) {
    FakeLaunchAtLogin launchAtLogin;
    Tray tray(launchAtLogin, TrayActions{}, [] { return kNow; });
    tray.setTimer(desktop::Timer{kNow, QString(), 0});
    EXPECT_TRUE(tray.state().timer);
    EXPECT_FALSE(tray.state().runningImage);
}

TEST_F(TrayTest, TheIdleThresholdCommandSetsTheWatch) {
    ASSERT_EQ(commands.set_idle_threshold(parseJson(R"({"seconds":300})")), std::nullopt);
    EXPECT_TRUE(commands.set_idle_threshold(parseJson(R"({"seconds":-1})")));
    EXPECT_EQ(idleWatch.threshold(), 300u);
}

TEST(TrayBalloonNotifier, DropsNotificationsUntilTheTrayExists) {
    std::unique_ptr<Tray> tray;
    TrayBalloonNotifier notifier(tray);
    notifier.show("Orvanta", "Timer started.");  // nothing to show it on
    FakeLaunchAtLogin launchAtLogin;
    tray = std::make_unique<Tray>(launchAtLogin, TrayActions{});
    tray->build();
    notifier.show("Orvanta", "Timer started.");
    EXPECT_TRUE(notifier.isPermissionGranted());
    EXPECT_TRUE(notifier.requestPermission());
}

}  // namespace
}  // namespace orvanta::shell
