// The history, the entry editor and the undo bar over a scripted tracker.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QTest>

#include "view_fixture.h"

namespace orvanta::testing {
namespace {

namespace command = tracker::command;

tracker::Snapshot withEntries() {
    auto s = signedIn();
    s.projects = {{"p-1", "Audit", "#f00", std::nullopt}, {"p-2", "Admin", "#0f0", std::nullopt}};
    s.tasks = {{"k-1", "Planning", "p-2"}};
    s.tags = {{"t-1", "Reporting", ""}};
    auto report =
        entry("e-1", "Write report", "2026-12-14T08:00:00.000Z", "2026-12-14T08:45:00.000Z");
    report.projectId = "p-1";
    s.recent = {report};
    return s;
}

QLineEdit* editorDescription(ViewFixture& window) {
    for (auto* field : window.view->findChildren<QLineEdit*>()) {
        if (field->isVisibleTo(window.view.get()) && field->accessibleName() == "Description" &&
            field->parentWidget()->accessibleName() != "Timer") {
            return field;
        }
    }
    return nullptr;
}

void open(ViewFixture& window, const char* title) {
    ASSERT_TRUE(window.clickHistory(title));
}

TEST(History, DaysWithTheirTotalsUnderTheWeeksAndEarlierPagesOnRequest) {
    ViewFixture window(signedIn(), false, ViewFixture::Mount::later);
    auto day = [](const char* date, int64_t workS, std::vector<tracker::EntryView> entries) {
        return tracker::HistoryDay{date, workS, std::move(entries)};
    };
    auto fix = entry("e-3", "Merged", "2026-12-13T10:00:00.000Z", "2026-12-13T09:00:00.000Z");
    fix.needsFixing = true;
    auto pause = entry("e-2", "", "2026-12-14T08:00:00.000Z", "2026-12-14T08:30:00.000Z");
    pause.type = "break";
    window.tracker->pages = {
        {{day("2026-12-14", 3600,
              {entry("e-1", "Today's work", "2026-12-14T07:00:00.000Z", "2026-12-14T08:00:00.000Z"),
               pause}),
          day("2026-12-13", 0, {fix})},
         7200,
         1797033600000},
        {{day("2026-12-01", 1800,
              {entry("e-9", "Long ago", "2026-12-01T07:00:00.000Z", "2026-12-01T07:30:00.000Z")})},
         std::nullopt,
         std::nullopt},
    };
    window.mount();

    EXPECT_TRUE(window.historyHas("Today"));
    EXPECT_TRUE(window.historyHas("1:00"));  // today's work: the break counts none
    EXPECT_TRUE(window.historyHas("Yesterday"));
    EXPECT_TRUE(window.shows("This week"));
    EXPECT_TRUE(window.shows("2:00"));  // the week
    EXPECT_TRUE(window.historyHas("Ends before it starts"));
    EXPECT_FALSE(window.historyHas("Long ago"));

    QTest::mouseClick(window.find("Show earlier entries"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(window.historyHas("Long ago"));
    EXPECT_FALSE(window.find("Show earlier entries"));
    EXPECT_EQ(window.tracker->historyReads.back(), std::optional<int64_t>(1797033600000));
}

TEST(History, TheKeyboardMovesFromEntryToEntryPastTheDaysHeadings) {
    auto s = withEntries();
    s.recent.push_back(
        entry("e-2", "Earlier work", "2026-12-13T08:00:00.000Z", "2026-12-13T09:00:00.000Z"));
    ViewFixture window(s);
    QListView* list = window.history();
    ASSERT_TRUE(list);
    // From the timer's button, Tab reaches the history.
    QApplication::setActiveWindow(window.view.get());
    window.find("Start")->setFocus();
    QTest::keyClick(window.find("Start"), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(window.view->focusWidget(), list);
    EXPECT_EQ(list->currentIndex(), window.historyRow("Write report"));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex(), window.historyRow("Earlier work"));
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentIndex(), window.historyRow("Write report"));
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(window.tracker->last<command::DeleteEntry>());
    EXPECT_EQ(window.tracker->last<command::DeleteEntry>()->entryId, "e-2");
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(window.shows("Edit entry"));
}

TEST(EntryEditor, SavingSendsOnlyWhatChangedAndEscapeChangesNothing) {
    ViewFixture window(withEntries());
    open(window, "Write report");
    ASSERT_TRUE(window.shows("Edit entry"));

    // Escape leaves the entry as it was.
    QTest::keyClick(editorDescription(window), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(window.shows("Edit entry"));
    EXPECT_TRUE(window.tracker->commands.empty());

    open(window, "Write report");
    QLineEdit* description = editorDescription(window);
    ASSERT_TRUE(description);
    EXPECT_EQ(window.view->focusWidget(), description) << "the editor starts at its first field";
    description->setText("Write the report");
    auto* billable = window.find<QCheckBox>("Billable");
    ASSERT_TRUE(billable);
    billable->setChecked(true);
    // A minute later, and Enter in the field saves.
    auto* end = window.find<QDateTimeEdit>("End");
    ASSERT_TRUE(end);
    end->setFocus();
    end->setCurrentSection(QDateTimeEdit::MinuteSection);
    QTest::keyClick(end, Qt::Key_Up);
    QTest::keyClick(end, Qt::Key_Return);
    QApplication::processEvents();

    const auto* edit = window.tracker->last<command::EditEntry>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->entryId, "e-1");
    EXPECT_EQ(edit->description, "Write the report");
    EXPECT_EQ(edit->billable, true);
    EXPECT_FALSE(edit->projectId);
    EXPECT_FALSE(edit->taskId);
    EXPECT_FALSE(edit->tagIds);
    EXPECT_FALSE(edit->startAt);
    EXPECT_EQ(edit->endAt, "2026-12-14T08:46:00.000Z");
    EXPECT_FALSE(window.shows("Edit entry")) << "a saved entry closes its editor";
}

TEST(EntryEditor, TasksFollowTheProjectAndARefusalNamesTheField) {
    ViewFixture window(withEntries());
    open(window, "Write report");
    auto* task = window.find<QComboBox>("Task");
    EXPECT_FALSE(task) << "Audit has no tasks";
    auto* project = window.view->findChild<QComboBox*>();
    for (auto* box : window.view->findChildren<QComboBox*>()) {
        if (box->isVisibleTo(window.view.get()) && box->accessibleName() == "Project" &&
            box->currentText() == "Audit") {
            project = box;
        }
    }
    project->setCurrentIndex(project->findText("Admin"));
    task = window.find<QComboBox>("Task");
    ASSERT_TRUE(task);
    task->setCurrentIndex(task->findText("Planning"));

    window.tracker->refuseWith =
        contracts::EntryRefusal{contracts::EntryRefusalReason::required_field, "description"};
    QTest::mouseClick(window.find("Save"), Qt::LeftButton);
    QApplication::processEvents();
    const auto* edit = window.tracker->last<command::EditEntry>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->projectId, std::make_optional(std::optional<std::string>("p-2")));
    EXPECT_EQ(edit->taskId, std::make_optional(std::optional<std::string>("k-1")));
    EXPECT_TRUE(window.shows("Add a description: this workspace requires one."));
    EXPECT_TRUE(window.shows("Edit entry")) << "a refused entry stays open, nothing lost";
    EXPECT_EQ(window.find<QComboBox>("Task")->currentText(), "Planning");
}

TEST(EntryEditor, ALockedEntryOpensReadOnlyAndSaysWhy) {
    auto s = withEntries();
    s.recent[0].readOnly = contracts::EntryRefusalReason::under_approval;
    ViewFixture window(s);
    ASSERT_TRUE(window.clickHistory("Write report", ViewFixture::RowPart::deleteIcon));
    EXPECT_TRUE(window.tracker->commands.empty()) << "a locked entry has no delete";
    QTest::keyClick(window.find("Cancel"), Qt::Key_Escape);
    QApplication::processEvents();
    open(window, "Write report");
    EXPECT_TRUE(
        window.shows("This entry is approved or waiting for approval, so it can’t be changed."));
    EXPECT_FALSE(window.find("Save"));
    EXPECT_FALSE(window.find("Delete"));
    EXPECT_FALSE(editorDescription(window)->isEnabled());
}

TEST(EntryEditor, AddingTimeSendsTheWholeEntry) {
    ViewFixture window(withEntries());
    QTest::mouseClick(window.find("Add time"), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(window.shows("Add time"));
    QTest::keyClicks(editorDescription(window), "Planning call");
    QTest::keyClick(editorDescription(window), Qt::Key_Return);
    QApplication::processEvents();
    const auto* add = window.tracker->last<command::AddEntry>();
    ASSERT_TRUE(add);
    EXPECT_EQ(add->description, "Planning call");
    // An hour up to now, by default.
    EXPECT_EQ(contracts::parseDateTime(add->endAt).value_or(0) -
                  contracts::parseDateTime(add->startAt).value_or(0),
              3600000);
}

TEST(UndoBar, ADeletionCanBeUndoneWithCtrlZUntilItsTimeRunsOut) {
    ViewFixture window(withEntries());
    ASSERT_TRUE(window.clickHistory("Write report", ViewFixture::RowPart::deleteIcon));
    ASSERT_TRUE(window.tracker->last<command::DeleteEntry>());
    EXPECT_FALSE(window.tracker->last<command::DeleteEntry>()->evenIfRunning);
    ASSERT_TRUE(window.shows("Entry deleted."));
    QApplication::setActiveWindow(window.view.get());
    QTest::keyClick(window.history(), Qt::Key_Z, Qt::ControlModifier);
    QApplication::processEvents();
    const auto* restore = window.tracker->last<command::RestoreEntry>();
    ASSERT_TRUE(restore);
    EXPECT_EQ(restore->entryId, "e-1");
    EXPECT_FALSE(window.shows("Entry deleted."));

    // Unanswered, the bar goes when its time is up.
    ASSERT_TRUE(window.clickHistory("Write report", ViewFixture::RowPart::deleteIcon));
    ASSERT_TRUE(window.shows("Entry deleted."));
    window.tracker->commands.clear();
    while (window.shows("Entry deleted.") && window.timers.fireNext()) {
        QApplication::processEvents();
    }
    EXPECT_FALSE(window.shows("Entry deleted."));
    EXPECT_FALSE(window.tracker->last<command::RestoreEntry>());
}

// The program passes no timers of its own: the window's must stand in.
TEST(UndoBar, ShowsOnTheEventLoopsTimers) {
    ViewFixture window(withEntries(), false, ViewFixture::Mount::later);
    window.systemTimers = true;
    window.mount();
    ASSERT_TRUE(window.clickHistory("Write report", ViewFixture::RowPart::deleteIcon));
    EXPECT_TRUE(window.shows("Entry deleted."));
}

TEST(EntryEditor, TheRunningTimersEntryIsDeletedOnlyWhenConfirmed) {
    auto s = withEntries();
    s.running = entry("e-7", "Design review", "2026-12-14T09:00:00.000Z");
    ViewFixture window(s);
    QWidget* elapsed = window.find<QWidget>("Elapsed time 1:00:00");
    ASSERT_TRUE(elapsed);
    QTest::mouseClick(elapsed, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(window.shows("Edit entry"));
    EXPECT_FALSE(window.find<QDateTimeEdit>("End")) << "a running entry ends by being stopped";
    QTest::mouseClick(window.find("Delete"), Qt::LeftButton);
    EXPECT_TRUE(window.tracker->commands.empty());
    EXPECT_TRUE(window.shows("This timer is running. Delete it instead of stopping it?"));
    QTest::mouseClick(window.find("Delete the timer"), Qt::LeftButton);
    QApplication::processEvents();
    const auto* deletion = window.tracker->last<command::DeleteEntry>();
    ASSERT_TRUE(deletion);
    EXPECT_TRUE(deletion->evenIfRunning);
    EXPECT_TRUE(window.shows("Entry deleted."));
}

}  // namespace
}  // namespace orvanta::testing
