#include "ui/signed_in_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/account_menu.h"
#include "ui/catalog.h"
#include "ui/icons.h"
#include "ui/network_status.h"
#include "ui/recent_entries.h"
#include "ui/ticking_clock.h"
#include "ui/timer_panel.h"
#include "ui/tracker_connection.h"
#include "ui/view_context.h"
#include "ui/widgets.h"

namespace orvanta::ui {

QString statusChipText(const tracker::SyncState& sync, bool online) {
    if (sync.updateRequired) return text("extension.popup.updateRequired");
    if (sync.offline || !online) return text("extension.popup.offline");
    if (sync.pending > 0) return text("extension.popup.notSynced");
    if (sync.failed) return text("extension.popup.syncFailed");
    return {};
}

SignedInView::SignedInView(const ViewContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      clock_(new TickingClock(context.wall, context.timers, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new LogoMark(context.theme, 24));
    switcher_ = new Dropdown;
    switcher_->setProperty("semibold", true);
    switcher_->setAccessibleName(text("workspace.switch"));
    switcher_->hide();
    connect(switcher_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || size_t(index) >= workspaces_.size()) return;
        context_.tracker.send(
            tracker::command::SwitchWorkspace{.workspaceId = workspaces_[size_t(index)].id});
    });
    header->addWidget(switcher_, 1);
    workspaceName_ = new ElidedLabel;
    setTextStyle(workspaceName_, TextSize::base, "text", true);
    header->addWidget(workspaceName_, 1);
    chip_ = makeLabel({}, TextSize::xs, "text", true);
    chip_->setProperty("chip", true);
    chip_->setAccessibleDescription(text("desktop.window.syncStatus"));
    chip_->hide();
    header->addWidget(chip_);
    menuButton_ = new Button({}, "icon");
    menuButton_->setProperty("square", 36);
    menuButton_->setAccessibleName(text("extension.popup.menu"));
    menuButton_->setToolTip(text("extension.popup.menu"));
    header->addWidget(menuButton_);
    column->addLayout(header);

    // Between the header and the foot button the content scrolls when the window is short.
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setProperty("surface", "bg");
    auto* bodyColumn = new QVBoxLayout(body);
    // Room for the focus outline of the panel's controls at the edges.
    bodyColumn->setContentsMargins(0, 4, 0, 4);
    bodyColumn->setSpacing(12);
    noWorkspace_ = makeLabel(text("extension.popup.noWorkspace"), TextSize::sm);
    noWorkspace_->setWordWrap(true);
    bodyColumn->addWidget(noWorkspace_);

    tracking_ = new QWidget;
    auto* tracking = new QVBoxLayout(tracking_);
    tracking->setContentsMargins(0, 0, 0, 0);
    tracking->setSpacing(12);
    today_ = new TodayTotal;
    recent_ = new RecentEntries(context);
    tracking->addWidget(today_);
    tracking->addWidget(recent_);
    bodyColumn->addWidget(tracking_);
    bodyColumn->addStretch(1);
    scroller->setWidget(body);
    column->addWidget(scroller, 1);

    openApp_ = new Button(text("extension.popup.openApp"), "secondary");
    // The icon follows the label.
    openApp_->setLayoutDirection(Qt::RightToLeft);
    openApp_->setIconSize(QSize(14, 14));
    connect(openApp_, &QPushButton::clicked, this,
            [this] { context_.tracker.send(tracker::command::OpenApp{}); });
    column->addWidget(openApp_);

    menu_ = new AccountMenu(context.tracker, menuButton_, this);

    const auto paintIcons = [this] {
        const QColor ink = context_.theme.palette().text;
        menuButton_->setIcon(strokeIcon(IconShape::more, ink));
        openApp_->setIcon(strokeIcon(IconShape::external, ink, 14));
    };
    paintIcons();
    connect(&context.theme, &Theme::changed, this, paintIcons);
    connect(&context.network, &NetworkStatus::onlineChanged, this, [this] { renderChip(); });
    connect(clock_, &TickingClock::changed, this, [this](qint64 now) { showTime(now); });
}

void SignedInView::render(const tracker::Snapshot& snapshot) {
    renderHeader(snapshot);
    menu_->render(snapshot);

    const bool hasWorkspace = snapshot.workspaceId.has_value();
    noWorkspace_->setVisible(!hasWorkspace);
    tracking_->setVisible(hasWorkspace);
    if (hasWorkspace && !panel_) {
        // A panel starts afresh each time it is shown: no draft, no pick, no failure.
        panel_ = new TimerPanel(context_);
        static_cast<QVBoxLayout*>(tracking_->layout())->insertWidget(0, panel_);
    } else if (!hasWorkspace && panel_) {
        delete panel_;
        panel_ = nullptr;
    }
    if (panel_) panel_->render(snapshot);
    today_->render(snapshot);
    recent_->render(snapshot);

    clock_->setOffset(snapshot.clockOffsetMs);
    clock_->setTicking(snapshot.running.has_value());
    showTime(clock_->now());
    orderFocus();
}

void SignedInView::orderFocus() {
    QWidgetList order{switcher_, menuButton_};
    order << menu_->focusOrder();
    if (panel_) order << panel_->focusOrder();
    order << recent_->focusOrder() << openApp_;
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void SignedInView::renderHeader(const tracker::Snapshot& snapshot) {
    const bool switches = snapshot.workspaces.size() > 1;
    switcher_->setVisible(switches);
    workspaceName_->setVisible(!switches);
    if (switches) {
        const QSignalBlocker quiet(switcher_);
        if (snapshot.workspaces != workspaces_) {
            switcher_->clear();
            for (const auto& workspace : snapshot.workspaces) {
                switcher_->addItem(QString::fromStdString(workspace.name));
            }
        }
        int selected = -1;
        for (size_t i = 0; i < snapshot.workspaces.size(); ++i) {
            if (snapshot.workspaces[i].id == snapshot.workspaceId) selected = int(i);
        }
        switcher_->setCurrentIndex(selected);
    } else {
        workspaceName_->setFullText(snapshot.workspaces.empty()
                                        ? text("common.appName")
                                        : QString::fromStdString(snapshot.workspaces[0].name));
    }
    workspaces_ = snapshot.workspaces;
    sync_ = snapshot.sync;
    renderChip();
}

void SignedInView::renderChip() {
    const QString chip = statusChipText(sync_, context_.network.online());
    if (chip != chip_->text()) {
        chip_->setText(chip);
        chip_->setToolTip(chip);
        chip_->setAccessibleName(chip);
    }
    chip_->setVisible(!chip.isEmpty());
}

void SignedInView::showTime(int64_t nowMs) {
    if (panel_) panel_->showTime(nowMs);
    today_->showTime(nowMs);
}

}  // namespace orvanta::ui
