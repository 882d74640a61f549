#include "ui/root_view.h"

#include <QVBoxLayout>

#include "ui/focus_ring.h"
#include "ui/idle_dialog.h"
#include "ui/style.h"
#include "ui/tracker_window.h"

namespace orvanta::ui {

RootView::RootView(TrackerConnection& tracker, Theme& theme, NetworkStatus& network,
                   QWidget* parent, base::WallClock wall,
                   std::shared_ptr<base::TimerFacility> timers)
    : QWidget(parent),
      tracker_(tracker),
      context_{.tracker = tracker_,
               .theme = theme,
               .network = network,
               .wall = base::wallOrSystem(std::move(wall)),
               .timers = timers ? std::move(timers) : base::eventLoopTimers()} {
    loadFonts();
    setObjectName(QStringLiteral("orvantaRoot"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    theme.apply(this);
    new FocusRing(theme, this);
    connect(&tracker_, &TrackerConnection::snapshotChanged, this, &RootView::render);
    connect(&tracker_, &TrackerConnection::rejectionChanged, this, [this] {
        if (trackerWindow_) trackerWindow_->renderRejection();
    });
    render();
    tracker_.catchUp();
}

RootView::~RootView() = default;

void RootView::render() {
    const tracker::Snapshot* snapshot = tracker_.latest();
    const bool idle = snapshot && snapshot->idle;
    if (idle && !idleDialog_) {
        delete shown_;
        trackerWindow_ = nullptr;
        idleDialog_ = new IdleDialog(context_);
        shown_ = idleDialog_;
        layout()->addWidget(shown_);
    } else if (!idle && !trackerWindow_) {
        delete shown_;
        idleDialog_ = nullptr;
        trackerWindow_ = new TrackerWindow(context_);
        shown_ = trackerWindow_;
        layout()->addWidget(shown_);
    }
    if (idleDialog_) idleDialog_->render(snapshot);
    if (trackerWindow_) trackerWindow_->render(snapshot);
}

}  // namespace orvanta::ui
