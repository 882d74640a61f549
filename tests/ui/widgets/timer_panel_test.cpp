// The timer panel, today's total and the recent entries: what is sent for each action and
// what is shown for each snapshot.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "ui/entry_time.h"
#include "ui/timer_panel.h"
#include "view_fixture.h"

namespace orvanta::testing {
namespace {

QLineEdit* field(const ViewFixture& window) {
    return window.find<QLineEdit>("Description");
}
QComboBox* picker(const ViewFixture& window) {
    return window.find<QComboBox>("Project");
}

tracker::Snapshot running(std::string description, std::string id = "e-1") {
    auto s = signedIn();
    s.running = entry(std::move(id), std::move(description), "2026-12-14T09:00:00.000Z");
    return s;
}

TEST(TimerPanel, KeyboardOnlyStartAndStop) {
    ViewFixture window;
    ASSERT_TRUE(field(window)->hasFocus());
    EXPECT_TRUE(window.shows("0:00:00"));
    QTest::keyClicks(field(window), "  Write report ");
    QTest::keyClick(field(window), Qt::Key_Return);
    const auto* start = window.tracker->last<tracker::command::Start>();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->description, "  Write report ");
    EXPECT_EQ(start->projectId, std::nullopt);

    // The stored, trimmed description replaces the draft; the time ticks.
    window.publish(running("Write report"));
    EXPECT_EQ(field(window)->text(), "Write report");
    EXPECT_TRUE(window.find("Stop"));
    EXPECT_TRUE(window.shows("1:00:00"));
    window.timers.fireNext();
    EXPECT_TRUE(window.shows("1:00:01"));

    // Tab goes from the field to the running time (which opens the entry), the picker and the
    // button, then on to the foot buttons.
    QTest::keyClick(field(window), Qt::Key_Tab);
    QWidget* elapsed = window.find<QWidget>("Elapsed time 1:00:01");
    ASSERT_TRUE(elapsed);
    EXPECT_TRUE(elapsed->hasFocus());
    QTest::keyClick(elapsed, Qt::Key_Tab);
    EXPECT_TRUE(picker(window)->hasFocus());
    QTest::keyClick(picker(window), Qt::Key_Tab);
    EXPECT_TRUE(window.find("Stop")->hasFocus());
    QTest::keyClick(window.find("Stop"), Qt::Key_Space);
    EXPECT_TRUE(window.tracker->last<tracker::command::Stop>());
    QTest::keyClick(window.find("Stop"), Qt::Key_Tab);
    EXPECT_TRUE(window.find("Add time")->hasFocus());
    QTest::keyClick(window.find("Add time"), Qt::Key_Tab);
    EXPECT_TRUE(window.find("Open Orvanta")->hasFocus());
}

TEST(TimerPanel, DraftIsReplacedOnlyWhenTheRunningEntryChanges) {
    ViewFixture window(running("Design review"));
    field(window)->setText("Design review and notes");
    auto same = running("Design review");
    same.sync.pending = 1;
    window.publish(same);
    EXPECT_EQ(field(window)->text(), "Design review and notes");

    window.publish(running("Design"));
    EXPECT_EQ(field(window)->text(), "Design");
    window.publish(running("Design", "e-2"));
    EXPECT_EQ(field(window)->text(), "Design");
    window.publish(signedIn());
    EXPECT_EQ(field(window)->text(), "");
}

TEST(TimerPanel, LeavingTheFieldEditsOnlyADifferentTrimmedText) {
    ViewFixture window(running("Design review"));
    field(window)->setFocus();
    field(window)->setText("  Design review  ");
    window.find("Account menu")->setFocus();
    EXPECT_TRUE(window.tracker->commands.empty());

    field(window)->setFocus();
    field(window)->setText("Design review, round 2");
    window.find("Account menu")->setFocus();
    const auto* edit = window.tracker->last<tracker::command::EditRunning>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->description, "Design review, round 2");
    EXPECT_FALSE(edit->projectId.has_value());
}

TEST(TimerPanel, EscapeEmptiesTheDraftOnlyWhileNoTimerRuns) {
    ViewFixture window;
    QTest::keyClicks(field(window), "Notes");
    QTest::keyClick(field(window), Qt::Key_Escape);
    EXPECT_EQ(field(window)->text(), "");

    window.publish(running("Design review"));
    QTest::keyClick(field(window), Qt::Key_Escape);
    EXPECT_EQ(field(window)->text(), "Design review");
}

TEST(TimerPanel, FailureShowsUntilTheNextCommand) {
    ViewFixture window;
    window.tracker->failCommands = true;
    QTest::mouseClick(window.find("Start"), Qt::LeftButton);
    EXPECT_TRUE(window.shows("That didn't work. Try again."));
    window.tracker->failCommands = false;
    QTest::mouseClick(window.find("Start"), Qt::LeftButton);
    EXPECT_FALSE(window.shows("That didn't work. Try again."));
}

TEST(ProjectPicker, ClientGroupsInCollationOrderThenNoClient) {
    using Kind = ui::PickerEntry::Kind;
    const std::vector<tracker::ProjectChoice> projects = {
        {"p-1", "Audit", "#f00", "Beta"},        {"p-2", "Brand", "#0f0", "acme"},
        {"p-3", "Chores", "#00f", std::nullopt}, {"p-4", "Docs", "#ff0", "Beta"},
        {"p-5", "Errands", "#0ff", ""},
    };
    std::vector<std::pair<Kind, QString>> seen;
    for (const auto& e : ui::pickerEntries(projects)) seen.emplace_back(e.kind, e.label);
    const std::vector<std::pair<Kind, QString>> expected = {
        {Kind::none, "No project"}, {Kind::group, "acme"},     {Kind::project, "Brand"},
        {Kind::group, "Beta"},      {Kind::project, "Audit"},  {Kind::project, "Docs"},
        {Kind::group, "No client"}, {Kind::project, "Chores"}, {Kind::project, "Errands"},
    };
    EXPECT_EQ(seen, expected);

    seen.clear();
    for (const auto& e : ui::pickerEntries({projects[2]})) seen.emplace_back(e.kind, e.label);
    EXPECT_EQ(seen, (std::vector<std::pair<Kind, QString>>{{Kind::none, "No project"},
                                                           {Kind::project, "Chores"}}));
}

TEST(ProjectPicker, APickFromAnotherWorkspaceStartsWithoutProject) {
    auto first = signedIn();
    first.projects = {{"p-1", "Audit", "#f00", std::nullopt}};
    ViewFixture window(first);
    emit picker(window)->activated(1);
    EXPECT_TRUE(window.tracker->commands.empty());
    QTest::mouseClick(window.find("Start"), Qt::LeftButton);
    EXPECT_EQ(window.tracker->last<tracker::command::Start>()->projectId, "p-1");

    auto second = signedIn();
    second.workspaceId = "ws-2";
    second.projects = {{"p-9", "Other", "#000", std::nullopt}};
    window.publish(second);
    EXPECT_EQ(picker(window)->currentText(), "No project");
    QTest::mouseClick(window.find("Start"), Qt::LeftButton);
    EXPECT_EQ(window.tracker->last<tracker::command::Start>()->projectId, std::nullopt);
}

TEST(ProjectPicker, ChangingItWhileATimerRunsEditsTheProject) {
    auto s = running("Design review");
    s.projects = {{"p-1", "Audit", "#f00", std::nullopt}};
    ViewFixture window(s);
    emit picker(window)->activated(1);
    const auto* edit = window.tracker->last<tracker::command::EditRunning>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->projectId, std::make_optional(std::optional<std::string>("p-1")));
}

TEST(TodayTotal, CountsTheRunningRegularEntryOfThisWorkspaceStartedToday) {
    struct Case {
        const char* what;
        std::string startAt;
        std::string type;
        std::string workspaceId;
        bool counts;
    };
    const Case cases[] = {
        {"started today", "2026-12-14T09:00:00.000Z", "regular", "ws-1", true},
        {"started before midnight", "2026-12-13T23:30:00.000Z", "regular", "ws-1", false},
        {"a break", "2026-12-14T09:00:00.000Z", "break", "ws-1", false},
        {"another workspace", "2026-12-14T09:00:00.000Z", "regular", "ws-2", false},
    };
    for (const Case& c : cases) {
        auto s = signedIn();
        s.running = entry("e-1", "", c.startAt);
        s.running->type = c.type;
        s.running->workspaceId = c.workspaceId;
        EXPECT_EQ(ui::runningCountsToday(s), c.counts) << c.what;
    }

    auto s = running("Design review");
    s.todayStoppedS = 1800;
    ViewFixture window(s);
    EXPECT_TRUE(window.shows("1:30"));
}

TEST(RecentEntries, RowsTitlesDetailsAndContinue) {
    auto s = signedIn();
    s.projects = {{"p-1", "Audit", "#f00", std::nullopt}};
    auto work =
        entry("e-1", "Write report", "2026-12-14T08:00:00.000Z", "2026-12-14T08:45:00.000Z");
    work.projectId = "p-1";
    auto pause = entry("e-2", "", "2026-12-14T07:00:00.000Z", "2026-12-14T07:15:00.000Z");
    pause.type = "break";
    auto backwards = entry("e-3", "", "2026-12-14T06:00:00.000Z", "2026-12-14T05:00:00.000Z");
    backwards.projectId = "p-archived";
    s.recent = {work, pause, backwards};
    s.pendingIds = {"e-1"};
    ViewFixture window(s);
    EXPECT_TRUE(window.shows("Recent entries"));
    EXPECT_TRUE(window.historyHas("Audit"));
    EXPECT_TRUE(window.historyHas("Not synced yet"));
    EXPECT_TRUE(window.historyHas("0:45"));
    EXPECT_TRUE(window.historyHas("Break"));
    EXPECT_TRUE(window.historyHas("0:15"));
    EXPECT_TRUE(window.historyHas("(no description)"));
    EXPECT_TRUE(window.historyHas("0:00"));

    // A break is not continued: where a row's continue icon lies, a break's row opens it.
    ASSERT_TRUE(window.clickHistory("Break", ViewFixture::RowPart::continueIcon));
    EXPECT_FALSE(window.tracker->last<tracker::command::Continue>());
    ASSERT_TRUE(window.shows("Edit entry"));
    QTest::mouseClick(window.find("Cancel"), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(window.clickHistory("Write report", ViewFixture::RowPart::continueIcon));
    ASSERT_TRUE(window.tracker->last<tracker::command::Continue>());
    EXPECT_EQ(window.tracker->last<tracker::command::Continue>()->entryId, "e-1");

    s.recent.clear();
    window.publish(s);
    EXPECT_TRUE(window.shows("No entries yet. Start the timer above."));
}

}  // namespace
}  // namespace orvanta::testing
