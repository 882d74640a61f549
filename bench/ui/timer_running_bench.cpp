// The window's cost while a timer runs: ten minutes of one-second ticks on a manual clock, with
// the window shown offscreen and every repaint done, reported as CPU time per hour and as the
// number of layout passes the ticks caused (none are expected after the first paint).

#include <QApplication>
#include <QEvent>

#include <cstdio>
#include <ctime>

#include "ui/widgets/view_fixture.h"

namespace {

class LayoutCounter : public QObject {
public:
    int passes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++passes;
        return false;
    }
};

double cpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using namespace orvanta::testing;

    auto snapshot = signedIn();
    snapshot.running = entry("e-1", "Design review", "2026-12-14T09:12:34.000Z");
    for (int i = 0; i < 10; ++i) {
        snapshot.recent.push_back(entry("r-" + std::to_string(i), "Earlier work",
                                        "2026-12-14T07:00:00.000Z", "2026-12-14T08:00:00.000Z"));
    }
    ViewFixture window(snapshot);
    // The first paint: layout requests climb one level of widgets per pass of the loop.
    for (int pass = 0; pass < 10; ++pass) QApplication::processEvents();

    LayoutCounter layouts;
    app.installEventFilter(&layouts);
    constexpr int kTicks = 600;
    const double before = cpuMs();
    for (int tick = 0; tick < kTicks; ++tick) {
        window.timers.fireNext();
        QApplication::processEvents();
    }
    const double spent = cpuMs() - before;
    app.removeEventFilter(&layouts);

    std::printf("timerRunningWindow %.1f cpu_ms_per_hour\n", spent * 3600.0 / kTicks);
    std::printf("timerRunningWindow %d layout_passes_in_10_min\n", layouts.passes);
    return 0;
}
