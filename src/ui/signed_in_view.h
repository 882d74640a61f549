#pragma once

// The signed-in tracker window: the header (workspace, sync status, account menu), the timer
// panel, today's total and the history, the way to add time and to the web application; an
// entry opened from the history or the timer takes the place of all but the header until it is
// closed, and a deletion leaves a bar to undo it for a few seconds. It owns the ticking clock
// the running timer is shown by.

#include <QWidget>

#include "tracker/snapshot.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QShortcut;
class QStackedWidget;

namespace orvanta::ui {

class AccountMenu;
class ElidedLabel;
class NetworkStatus;
class EntryEditor;
class HistoryList;
class Theme;
class TickingClock;
class TimerPanel;
class TodayTotal;
class TrackerConnection;
struct ViewContext;

// The status chip's text, empty for none; `online` is what the system reports.
QString statusChipText(const tracker::SyncState& sync, bool online);

class SignedInView : public QWidget {
public:
    explicit SignedInView(const ViewContext& context, QWidget* parent = nullptr);
    void render(const tracker::Snapshot& snapshot);

private:
    void renderHeader(const tracker::Snapshot& snapshot);
    void renderChip();
    void showTime(int64_t nowMs);
    // Top to bottom, left to right; the open menu's items right after its button.
    void orderFocus();
    // `entry` in the editor, or a new entry without one.
    void openEditor(std::optional<tracker::EntryView> entry);
    void closeEditor();
    void deleteEntry(const tracker::EntryView& entry);
    void offerUndo(const tracker::EntryView& deleted);
    void undoDelete();
    void endUndo();

    const ViewContext& context_;
    TickingClock* clock_;
    QComboBox* switcher_;
    ElidedLabel* workspaceName_;
    QLabel* chip_;
    QPushButton* menuButton_;
    AccountMenu* menu_;
    QPushButton* openApp_;
    QPushButton* addTime_;
    QStackedWidget* pages_;
    QScrollArea* scroller_;
    EntryEditor* editor_ = nullptr;
    QWidget* undoBar_;
    QLabel* undoText_;
    QPushButton* undo_;
    QShortcut* undoKey_;
    std::optional<tracker::EntryView> undoable_;
    uint64_t undoTimer_ = 0;
    QLabel* noWorkspace_;
    QWidget* tracking_;
    TimerPanel* panel_ = nullptr;
    TodayTotal* today_ = nullptr;
    HistoryList* history_ = nullptr;
    tracker::SyncState sync_;
    std::vector<tracker::WorkspaceChoice> workspaces_;
};

}  // namespace orvanta::ui
