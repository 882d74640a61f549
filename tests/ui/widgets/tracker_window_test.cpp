// The frame of the tracker window: which state shows, the header, the status chip, the account
// menu's guarded sign-out, the browser sign-in's texts and the banner for refused changes.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "ui/signed_in_view.h"
#include "view_fixture.h"

namespace orvanta::testing {
namespace {

using tracker::AuthState;

// Counts the events of one type that reach `watched`.
class EventCounter : public QObject {
public:
    EventCounter(QObject* watched, QEvent::Type type, int& count) : type_(type), count_(count) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) ++count_;
        return false;
    }

private:
    QEvent::Type type_;
    int& count_;
};

TEST(TrackerWindow, LoadingUntilTheTrackerKnowsThenNotConfiguredNeverSignedOut) {
    tracker::Snapshot unconfigured;
    unconfigured.configured = false;
    unconfigured.auth = AuthState::loading;
    ViewFixture window(unconfigured);
    EXPECT_TRUE(window.shows("Loading…"));

    unconfigured.auth = AuthState::signed_out;
    window.publish(unconfigured);
    EXPECT_FALSE(window.shows("Loading…"));
    EXPECT_TRUE(window.shows("This build of the extension is missing its server settings."));
    EXPECT_FALSE(window.find("Sign in with Orvanta"));
}

TEST(TrackerWindow, HeaderShowsTheWorkspaceOrASwitcher) {
    ViewFixture window;
    EXPECT_TRUE(window.shows("Studio"));
    EXPECT_FALSE(window.find<QComboBox>("Workspace"));

    auto none = signedIn();
    none.workspaces.clear();
    none.workspaceId.reset();
    window.publish(none);
    EXPECT_TRUE(window.shows("Orvanta"));
    EXPECT_TRUE(window.shows("Create a workspace in Orvanta to start tracking."));
    EXPECT_FALSE(window.find<QWidget>("Timer"));

    auto two = signedIn();
    two.workspaces = {{"ws-1", "Studio"}, {"ws-2", "Side project"}};
    two.workspaceId = "ws-2";
    window.publish(two);
    auto* switcher = window.find<QComboBox>("Workspace");
    ASSERT_TRUE(switcher);
    EXPECT_EQ(switcher->currentText(), "Side project");
    emit switcher->activated(0);
    ASSERT_TRUE(window.tracker->last<tracker::command::SwitchWorkspace>());
    EXPECT_EQ(window.tracker->last<tracker::command::SwitchWorkspace>()->workspaceId, "ws-1");
}

TEST(TrackerWindow, StatusChipPrecedence) {
    struct Case {
        tracker::SyncState sync;
        bool online;
        const char* chip;
    };
    const Case cases[] = {
        {{.pending = 2, .offline = true, .updateRequired = true}, true, "Update to sync"},
        {{.pending = 2, .offline = true}, true, "Offline"},
        {{.pending = 2}, false, "Offline"},
        {{.pending = 2, .failed = true}, true, "Not synced yet"},
        {{.failed = true}, true, "Sync failed"},
        {{.syncing = true}, true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::statusChipText(c.sync, c.online), c.chip);

    ViewFixture window;
    EXPECT_FALSE(window.shows("Not synced yet"));
    auto pending = signedIn();
    pending.sync.pending = 1;
    window.publish(pending);
    EXPECT_TRUE(window.shows("Not synced yet"));
    window.network.setOnline(false);
    EXPECT_TRUE(window.shows("Offline"));
    EXPECT_EQ(window.find<QLabel>("Offline")->accessibleDescription(), "Sync status");
}

TEST(TrackerWindow, SignOutAsksTwiceWhileChangesAreUnsynced) {
    auto pending = signedIn();
    pending.sync.pending = 2;
    ViewFixture window(pending);
    QTest::mouseClick(window.find("Account menu"), Qt::LeftButton);
    EXPECT_TRUE(window.shows("Signed in as ada@example.com"));
    // The open menu's items come right after its button.
    window.find("Account menu")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.find("Account menu"), Qt::Key_Tab);
    auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->text(), "Open Orvanta");
    EXPECT_EQ(focused->parentWidget()->property("menu"), true);

    QTest::mouseClick(window.find("Sign out"), Qt::LeftButton);
    EXPECT_TRUE(window.tracker->commands.empty());
    EXPECT_TRUE(window.shows("2 changes are not synced yet and will be lost."));

    // Escape closes the menu; opening it again starts over.
    QTest::keyClick(window.find("Sign out anyway"), Qt::Key_Escape);
    EXPECT_FALSE(window.find("Sign out anyway"));
    EXPECT_TRUE(window.find("Account menu")->hasFocus());
    QTest::mouseClick(window.find("Account menu"), Qt::LeftButton);
    QTest::mouseClick(window.find("Sign out"), Qt::LeftButton);
    QTest::mouseClick(window.find("Sign out anyway"), Qt::LeftButton);
    EXPECT_TRUE(window.tracker->last<tracker::command::SignOut>());

    // Signed out, the menu and the rest of the signed-in view are gone.
    auto signedOut = pending;
    signedOut.auth = AuthState::signed_out;
    window.publish(signedOut);
    EXPECT_FALSE(window.find("Account menu"));
    EXPECT_TRUE(window.find("Sign in with Orvanta"));
}

// Escape in this window closes the open menu before the description field sees it; Escape in
// another window is that window's.
TEST(TrackerWindow, EscapeClosesTheMenuOnlyInItsOwnWindow) {
    ViewFixture window;
    auto* description = window.view->findChild<QLineEdit*>();
    ASSERT_TRUE(description);
    QTest::keyClicks(description, "Draft");
    QTest::mouseClick(window.find("Account menu"), Qt::LeftButton);
    description->setFocus();
    QTest::keyClick(description, Qt::Key_Escape);
    EXPECT_FALSE(window.shows("Sign out"));
    EXPECT_EQ(description->text(), "Draft");

    QTest::mouseClick(window.find("Account menu"), Qt::LeftButton);
    QLineEdit other;
    other.setText("Elsewhere");
    other.show();
    int escapes = 0;
    EventCounter counter(&other, QEvent::KeyPress, escapes);
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
    EXPECT_TRUE(window.shows("Sign out"));
}

TEST(TrackerWindow, SignOutWithNothingPendingTakesOnePress) {
    ViewFixture window;
    QTest::mouseClick(window.find("Account menu"), Qt::LeftButton);
    QTest::mouseClick(window.find("Sign out"), Qt::LeftButton);
    EXPECT_TRUE(window.tracker->last<tracker::command::SignOut>());
}

TEST(TrackerWindow, LinkErrorWinsOverTheWaitingText) {
    tracker::Snapshot s;
    s.configured = true;
    s.auth = AuthState::signed_out;
    s.linkPending = true;
    ViewFixture window(s);
    const QString waiting =
        "Finish signing in in your browser. Orvanta opens again when it’s done.";
    EXPECT_TRUE(window.shows(waiting));

    s.linkError = "expired";
    window.publish(s);
    EXPECT_TRUE(window.shows("That sign-in request expired. Start again."));
    EXPECT_FALSE(window.shows(waiting));

    QTest::mouseClick(window.find("Sign in with Orvanta"), Qt::LeftButton);
    EXPECT_TRUE(window.tracker->last<tracker::command::SignIn>());
    QTest::mouseClick(window.find("Create an account"), Qt::LeftButton);
    ASSERT_TRUE(window.tracker->last<tracker::command::OpenApp>());
    EXPECT_EQ(window.tracker->last<tracker::command::OpenApp>()->path, "/signup");
}

TEST(TrackerWindow, RefusedChangeStaysInTheBannerUntilDismissedAcrossTheIdleDialog) {
    ViewFixture window;
    auto idle = signedIn();
    idle.running = entry("e-1", "Design review", "2026-12-14T09:00:00.000Z");
    idle.idle = tracker::IdleRecord{"e-1", kNow - 600000, kNow}.toJson();
    window.publish(idle);
    window.tracker->reject(contracts::ErrorCode::entry_locked);
    EXPECT_TRUE(window.shows("You were away"));

    idle.idle.reset();
    window.publish(idle);
    const QString banner = "The server did not accept a change: This time entry is locked.";
    EXPECT_TRUE(window.shows(banner));
    QTest::mouseClick(window.find("Dismiss"), Qt::LeftButton);
    EXPECT_FALSE(window.shows(banner));
}

TEST(TrackerWindow, NetworkComingBackSyncs) {
    ViewFixture window;
    window.network.setOnline(false);
    EXPECT_TRUE(window.tracker->commands.empty());
    window.network.setOnline(true);
    EXPECT_TRUE(window.tracker->last<tracker::command::Sync>());
}

TEST(TrackerWindow, FollowsTheDarkPreferenceLive) {
    ViewFixture window;
    const auto background = [&] { return window.view->grab().toImage().pixelColor(1, 1); };
    EXPECT_EQ(background(), ui::Palette::light().bg);
    window.theme.setDark(true);
    EXPECT_EQ(background(), ui::Palette::dark().bg);
    window.theme.setDark(false);
    EXPECT_EQ(background(), ui::Palette::light().bg);
}

// A start at login builds no view until the window first shows: a change refused by the first
// syncs waits in the window's connection and shows with the view.
TEST(TrackerWindow, ARefusalBeforeTheViewIsBuiltShowsWithIt) {
    ViewFixture window(signedIn(), false, ViewFixture::Mount::later);
    window.tracker->reject(contracts::ErrorCode::entry_locked);
    window.tracker->publish(signedIn());
    window.mount();
    EXPECT_TRUE(window.shows("The server did not accept a change: This time entry is locked."));
}

TEST(TrackerWindow, TheConnectionOutlivesItsViewsAndUnsubscribesWhenItGoes) {
    ViewFixture window;
    EXPECT_EQ(window.tracker->listeners(), 1u);
    window.view.reset();
    EXPECT_EQ(window.tracker->listeners(), 1u);
    window.connection.reset();
    EXPECT_EQ(window.tracker->listeners(), 0u);
}

}  // namespace
}  // namespace orvanta::testing
