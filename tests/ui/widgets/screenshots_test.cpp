// Pictures of the main states in both themes, and a contact sheet of them, written under the
// build folder for review by eye. Each picture must differ from the others of its theme, and
// each state's own text must be drawn where its widget is.

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <map>

#include "view_fixture.h"

namespace orvanta::testing {
namespace {

struct State {
    const char* name;
    tracker::Snapshot snapshot;
    const char* text;  // what only this state shows, or shows first
    std::function<void(ViewFixture&)> act = {};
};

// Pixels of `area` that differ from its most common colour: glyphs, borders, icons.
int inkPixels(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    }
    int most = 0;
    for (const auto& [colour, count] : counts) most = std::max(most, count);
    return int(area.width() * area.height()) - most;
}

void openMenuWithWarning(ViewFixture& window) {
    QTest::mouseClick(window.find("Account menu"), Qt::LeftButton);
    QTest::mouseClick(window.find("Sign out"), Qt::LeftButton);
}

// Keyboard focus on the project picker, with its outline.
void tabToPicker(ViewFixture&) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
}

void openReport(ViewFixture& window) {
    window.clickHistory("Write the quarterly report");
}

void deleteReport(ViewFixture& window) {
    window.clickHistory("Write the quarterly report", ViewFixture::RowPart::deleteIcon);
}

std::vector<State> states() {
    tracker::Snapshot signedOut;
    signedOut.configured = true;
    signedOut.auth = tracker::AuthState::signed_out;
    signedOut.linkPending = true;

    auto idle = signedIn();
    idle.workspaces = {{"ws-1", "Studio"}, {"ws-2", "Side project"}};
    idle.projects = {{"p-1", "Website", "#3b82f6", "Acme"}, {"p-2", "Admin", "#10b981", {}}};

    auto withRecent = idle;
    auto report = entry("e-2", "Write the quarterly report", "2026-12-14T07:00:00.000Z",
                        "2026-12-14T08:25:00.000Z");
    report.projectId = "p-1";
    auto pause = entry("e-3", "", "2026-12-14T08:25:00.000Z", "2026-12-14T08:40:00.000Z");
    pause.type = "break";
    auto call = entry("e-4", "", "2026-12-13T15:00:00.000Z", "2026-12-13T15:30:00.000Z");
    withRecent.recent = {report, pause, call};
    withRecent.pendingIds = {"e-2"};
    withRecent.todayStoppedS = 85 * 60;

    auto running = withRecent;
    running.running = entry("e-1", "Design review", "2026-12-14T09:12:34.000Z");
    running.running->projectId = "p-2";
    running.sync.pending = 3;

    auto away = running;
    away.idle = tracker::IdleRecord{"e-1", kNow - 40 * 60000, kNow}.toJson();

    auto locked = withRecent;
    locked.recent[0].readOnly = contracts::EntryRefusalReason::locked;
    locked.tags = {{"t-1", "Reporting", ""}, {"t-2", "Internal", ""}};

    return {{"signed-out", signedOut, "Sign in with Orvanta"},
            {"signed-in-idle", withRecent, "Recent entries"},
            {"timer-running", running, "Not synced yet"},
            {"account-menu-warning", running, "3 changes are not synced yet and will be lost.",
             openMenuWithWarning},
            {"keyboard-focus", withRecent, "Recent entries", tabToPicker},
            {"idle-dialog", away, "You were away"},
            {"entry-editor", withRecent, "Edit entry", openReport},
            {"entry-locked", locked, "This entry is in a locked period, so it can’t be changed.",
             openReport},
            {"undo-bar", withRecent, "Entry deleted.", deleteReport}};
}

TEST(Screenshots, MainStatesInLightAndDark) {
    const QDir folder(QStringLiteral(ORVANTA_SCREENSHOTS_DIR));
    ASSERT_TRUE(folder.mkpath("."));
    std::vector<std::pair<QString, QImage>> shots;
    for (bool dark : {false, true}) {
        const size_t first = shots.size();
        for (const State& state : states()) {
            ViewFixture window(state.snapshot, dark);
            if (state.act) state.act(window);
            QApplication::processEvents();
            const QImage image =
                window.view->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QString name = QString("%1-%2").arg(state.name, dark ? "dark" : "light");
            ASSERT_TRUE(image.save(folder.filePath(name + ".png"))) << name.toStdString();

            // The state's text is drawn where its widget lies, not hidden or left blank.
            const QWidget* shown = window.find<QWidget>(QString::fromUtf8(state.text));
            ASSERT_TRUE(shown) << name.toStdString() << ": no " << state.text;
            const QRect area =
                QRect(shown->mapTo(window.view.get(), QPoint(0, 0)), shown->size()) & image.rect();
            EXPECT_GT(inkPixels(image, area), 20) << name.toStdString() << ": " << state.text;
            // Nothing but the background is not a picture of a state.
            EXPECT_GT(inkPixels(image, image.rect()), image.width() * image.height() / 100)
                << name.toStdString();
            for (size_t other = first; other < shots.size(); ++other) {
                EXPECT_NE(image, shots[other].second)
                    << name.toStdString() << " looks like " << shots[other].first.toStdString();
            }
            shots.emplace_back(name, image);
        }
    }

    const int columns = 5;
    const QSize cell = shots.front().second.size() + QSize(16, 40);
    QImage sheet(cell.width() * columns,
                 cell.height() * int((shots.size() + columns - 1) / columns), QImage::Format_RGB32);
    sheet.fill(QColor("#888888"));
    QPainter painter(&sheet);
    for (size_t i = 0; i < shots.size(); ++i) {
        const QPoint at(int(i % columns) * cell.width() + 8, int(i / columns) * cell.height() + 8);
        painter.drawText(at + QPoint(0, 16), shots[i].first);
        painter.drawImage(at + QPoint(0, 28), shots[i].second);
    }
    painter.end();
    ASSERT_TRUE(sheet.save(folder.filePath("contact-sheet.png")));
}

}  // namespace
}  // namespace orvanta::testing
