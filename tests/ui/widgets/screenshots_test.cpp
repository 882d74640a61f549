// Pictures of the main states in both themes, and a contact sheet of them, written under the
// build folder for review by eye. The test checks only that each state drew something.

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QSet>
#include <QTest>

#include "view_fixture.h"

namespace orvanta::testing {
namespace {

struct State {
    const char* name;
    tracker::Snapshot snapshot;
    std::function<void(ViewFixture&)> act = {};
};

void openMenuWithWarning(ViewFixture& window) {
    QTest::mouseClick(window.find("Account menu"), Qt::LeftButton);
    QTest::mouseClick(window.find("Sign out"), Qt::LeftButton);
}

// Keyboard focus on the project picker, with its outline.
void tabToPicker(ViewFixture&) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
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

    return {{"signed-out", signedOut},
            {"signed-in-idle", withRecent},
            {"timer-running", running},
            {"account-menu-warning", running, openMenuWithWarning},
            {"keyboard-focus", withRecent, tabToPicker},
            {"idle-dialog", away}};
}

TEST(Screenshots, MainStatesInLightAndDark) {
    const QDir folder(QStringLiteral(ORVANTA_SCREENSHOTS_DIR));
    ASSERT_TRUE(folder.mkpath("."));
    std::vector<std::pair<QString, QImage>> shots;
    for (bool dark : {false, true}) {
        for (const State& state : states()) {
            ViewFixture window(state.snapshot, dark);
            if (state.act) state.act(window);
            QApplication::processEvents();
            const QImage image = window.view->grab().toImage();
            const QString name = QString("%1-%2").arg(state.name, dark ? "dark" : "light");
            ASSERT_TRUE(image.save(folder.filePath(name + ".png"))) << name.toStdString();
            // Text and controls were drawn, not only the background.
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 4) {
                for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
            }
            EXPECT_GT(colours.size(), 16) << name.toStdString();
            shots.emplace_back(name, image);
        }
    }

    const int columns = 6;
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
