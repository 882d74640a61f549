#include "ui/signed_in_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/account_menu.h"
#include "ui/catalog.h"
#include "ui/entry_editor.h"
#include "ui/history_list.h"
#include "ui/icons.h"
#include "ui/network_status.h"
#include "ui/ticking_clock.h"
#include "ui/timer_panel.h"
#include "ui/tracker_connection.h"
#include "ui/view_context.h"
#include "ui/widgets.h"

namespace orvanta::ui {

namespace {

// How long a deletion can be undone.
constexpr int64_t kUndoMs = 6000;

}  // namespace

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

    // Between the header and the foot buttons the content scrolls when the window is short.
    auto* scroller = new QScrollArea;
    scroller_ = scroller;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // What it holds takes the focus; it scrolls to show it.
    scroller->setFocusPolicy(Qt::NoFocus);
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
    history_ = new HistoryList(context);
    history_->onEdit = [this](const tracker::EntryView& entry) { openEditor(entry); };
    history_->onDelete = [this](const tracker::EntryView& entry) { deleteEntry(entry); };
    tracking->addWidget(today_);
    tracking->addWidget(history_);
    bodyColumn->addWidget(tracking_);
    bodyColumn->addStretch(1);
    scroller->setWidget(body);
    // Earlier days are read as the list nears its end.
    connect(scroller->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= scroller_->verticalScrollBar()->maximum() - 200) history_->loadMore();
    });
    pages_ = new QStackedWidget;
    pages_->addWidget(scroller);
    column->addWidget(pages_, 1);

    undoBar_ = new QFrame;
    undoBar_->setProperty("panel", true);
    auto* undoRow = new QHBoxLayout(undoBar_);
    undoRow->setContentsMargins(12, 6, 6, 6);
    undoText_ = makeLabel(text("desktop.undo.deleted"), TextSize::sm);
    undoRow->addWidget(undoText_, 1);
    undo_ = new Button(text("desktop.undo.undo"), "secondary");
    connect(undo_, &QPushButton::clicked, this, &SignedInView::undoDelete);
    // Ctrl+Z while the bar shows; a focused text field keeps it for its own undo.
    undoKey_ = new QShortcut(QKeySequence::Undo, this);
    undoKey_->setEnabled(false);
    connect(undoKey_, &QShortcut::activated, this, &SignedInView::undoDelete);
    undoRow->addWidget(undo_);
    undoBar_->hide();
    column->addWidget(undoBar_);

    auto* foot = new QHBoxLayout;
    foot->setSpacing(8);
    addTime_ = new Button(text("desktop.history.add"), "secondary");
    addTime_->setIconSize(QSize(14, 14));
    connect(addTime_, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    foot->addWidget(addTime_);
    openApp_ = new Button(text("extension.popup.openApp"), "secondary");
    // The icon follows the label.
    openApp_->setLayoutDirection(Qt::RightToLeft);
    openApp_->setIconSize(QSize(14, 14));
    connect(openApp_, &QPushButton::clicked, this,
            [this] { context_.tracker.send(tracker::command::OpenApp{}); });
    foot->addWidget(openApp_, 1);
    column->addLayout(foot);

    menu_ = new AccountMenu(context.tracker, menuButton_, this);

    const auto paintIcons = [this] {
        const QColor ink = context_.theme.palette().text;
        menuButton_->setIcon(strokeIcon(IconShape::more, ink));
        openApp_->setIcon(strokeIcon(IconShape::external, ink, 14));
        addTime_->setIcon(strokeIcon(IconShape::plus, ink, 14));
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
        panel_->onEditRunning = [this](const tracker::EntryView& entry) { openEditor(entry); };
        static_cast<QVBoxLayout*>(tracking_->layout())->insertWidget(0, panel_);
    } else if (!hasWorkspace && panel_) {
        delete panel_;
        panel_ = nullptr;
    }
    if (panel_) panel_->render(snapshot);
    today_->render(snapshot);
    history_->render(snapshot);
    addTime_->setVisible(hasWorkspace);

    clock_->setOffset(snapshot.clockOffsetMs);
    clock_->setTicking(snapshot.running.has_value());
    showTime(clock_->now());
    orderFocus();
}

void SignedInView::orderFocus() {
    QWidgetList order{switcher_, menuButton_};
    order << menu_->focusOrder();
    if (editor_) {
        order << editor_->focusOrder();
    } else {
        if (panel_) order << panel_->focusOrder();
        order << history_->focusOrder();
    }
    if (undoBar_->isVisible()) order << undo_;
    order << addTime_ << openApp_;
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void SignedInView::openEditor(std::optional<tracker::EntryView> entry) {
    const tracker::Snapshot* snapshot = context_.tracker.latest();
    if (!snapshot) return;
    closeEditor();
    auto* holder = new QScrollArea;
    holder->setFrameShape(QFrame::NoFrame);
    holder->setFocusPolicy(Qt::NoFocus);
    holder->setWidgetResizable(true);
    holder->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_ = new EntryEditor(context_, *snapshot, std::move(entry), clock_->now());
    editor_->onClose = [this] { closeEditor(); };
    editor_->onDeleted = [this](const tracker::EntryView& deleted) { offerUndo(deleted); };
    holder->setWidget(editor_);
    pages_->addWidget(holder);
    pages_->setCurrentWidget(holder);
    editor_->takeFocus();
    orderFocus();
}

void SignedInView::closeEditor() {
    if (!editor_) return;
    QWidget* holder = pages_->currentWidget();
    editor_ = nullptr;
    pages_->setCurrentIndex(0);
    pages_->removeWidget(holder);
    holder->hide();
    holder->deleteLater();
    // An edit deep in the history shows in no snapshot: the list reads itself again.
    history_->reload();
    orderFocus();
}

void SignedInView::deleteEntry(const tracker::EntryView& entry) {
    context_.tracker.send(tracker::command::DeleteEntry{.entryId = entry.id}, this,
                          [this, entry](bool ok) {
                              if (ok) offerUndo(entry);
                              history_->reload();
                          });
}

void SignedInView::offerUndo(const tracker::EntryView& deleted) {
    undoable_ = deleted;
    undoBar_->show();
    undoKey_->setEnabled(true);
    announceAlert(undoText_);
    if (undoTimer_ != 0) context_.timers->clear(undoTimer_);
    undoTimer_ = context_.timers->set(
        [self = QPointer(this)] {
            if (self) {
                self->undoTimer_ = 0;
                self->endUndo();
            }
        },
        kUndoMs);
    orderFocus();
}

void SignedInView::undoDelete() {
    if (undoable_) {
        context_.tracker.send(tracker::command::RestoreEntry{.entryId = undoable_->id}, this,
                              [this](bool) { history_->reload(); });
    }
    endUndo();
}

void SignedInView::endUndo() {
    if (undoTimer_ != 0) context_.timers->clear(undoTimer_);
    undoTimer_ = 0;
    undoable_.reset();
    undoBar_->hide();
    undoKey_->setEnabled(false);
    orderFocus();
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
    history_->showTime(nowMs);
}

}  // namespace orvanta::ui
