// The history and the entry editor in the window: opening an entry and painting the editor, and
// the window's resident memory after scrolling through 1,000 entries of history against before.

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "ui/widgets/view_fixture.h"

namespace {

using namespace orvanta::testing;

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Pages of 40 entries, five a day, an hour each, going back from the 14th of December 2026.
std::vector<orvanta::tracker::HistoryPage> history(int pages) {
    std::vector<orvanta::tracker::HistoryPage> out;
    const int64_t day = 86'400'000;
    const int64_t firstDay = 1797206400000;  // 2026-12-14T00:00:00Z
    int n = 0;
    for (int p = 0; p < pages; ++p) {
        orvanta::tracker::HistoryPage page;
        for (int d = 0; d < 8; ++d) {
            const int64_t dayStart = firstDay - int64_t(p * 8 + d) * day;
            orvanta::tracker::HistoryDay history{
                orvanta::contracts::formatUtc(dayStart).substr(0, 10), 5 * 3600, {}};
            for (int e = 0; e < 5; ++e) {
                const int64_t start = dayStart + (16 - 2 * e) * 3'600'000LL;
                history.entries.push_back(entry("e-" + std::to_string(++n), "Project work",
                                                orvanta::contracts::formatUtc(start),
                                                orvanta::contracts::formatUtc(start + 3'600'000)));
            }
            page.days.push_back(std::move(history));
        }
        if (p == 0) page.weekWorkS = 5 * 5 * 3600;
        if (p + 1 < pages) page.nextBeforeMs = firstDay - int64_t(p * 8 + 7) * day;
        out.push_back(std::move(page));
    }
    return out;
}

void settle() {
    for (int pass = 0; pass < 10; ++pass) QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    auto snapshot = signedIn();
    snapshot.projects = {{"p-1", "Audit", "#f00", std::nullopt}};
    ViewFixture window(snapshot, false, ViewFixture::Mount::later);
    window.tracker->pages = history(25);
    window.mount();
    settle();

    // Opening: the click on a row to the editor painted, the median of 31.
    std::vector<double> opens;
    for (int i = 0; i < 31; ++i) {
        QElapsedTimer timer;
        timer.start();
        window.clickHistory(QStringLiteral("Project work"));
        window.view->repaint();
        opens.push_back(timer.nsecsElapsed() / 1e6);
        QTest::keyClick(
            QApplication::focusWidget() ? QApplication::focusWidget() : window.view.get(),
            Qt::Key_Escape);
        window.find("Cancel") ? QTest::mouseClick(window.find("Cancel"), Qt::LeftButton) : void();
        settle();
    }
    std::nth_element(opens.begin(), opens.begin() + 15, opens.end());
    std::printf("entryEditorOpenAndPaint %.2f ms\n", opens[15]);

    // Scrolling: the first page shown, then pages read on until 1,000 entries are shown.
    const long before = residentKiB();
    // The window's own scroller: the one that holds the history.
    QScrollArea* scroller = nullptr;
    for (auto* area : window.view->findChildren<QScrollArea*>()) {
        if (area->isVisibleTo(window.view.get()) &&
            (!scroller ||
             area->verticalScrollBar()->maximum() > scroller->verticalScrollBar()->maximum())) {
            scroller = area;
        }
    }
    for (int page = 1; page < 25; ++page) {
        scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
        settle();
    }
    window.view->repaint();
    const long after = residentKiB();
    std::printf("history_1000_entries_rss_before %ld KiB\n", before);
    std::printf("history_1000_entries_rss_after %ld KiB\n", after);
    std::printf("history_1000_entries_rss_ratio %.3f x\n", double(after) / double(before));
    int shown = 0;
    for (int row = 0; row < window.history()->model()->rowCount(); ++row) {
        if (!window.history()->model()->index(row, 0).data(orvanta::ui::kDayHeadingRole).toBool()) {
            ++shown;
        }
    }
    std::printf("history_entries_shown %d entries\n", shown);
    return 0;
}
