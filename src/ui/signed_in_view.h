#pragma once

// The signed-in tracker window: the header (workspace, sync status, account menu), the timer
// panel, today's total and the recent entries, and the way to the web application. It owns the
// ticking clock the running timer is shown by.

#include <QWidget>

#include "tracker/snapshot.h"

class QComboBox;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace orvanta::ui {

class AccountMenu;
class ElidedLabel;
class NetworkStatus;
class RecentEntries;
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

    const ViewContext& context_;
    TickingClock* clock_;
    QComboBox* switcher_;
    ElidedLabel* workspaceName_;
    QLabel* chip_;
    QPushButton* menuButton_;
    AccountMenu* menu_;
    QPushButton* openApp_;
    QLabel* noWorkspace_;
    QWidget* tracking_;
    TimerPanel* panel_ = nullptr;
    TodayTotal* today_ = nullptr;
    RecentEntries* recent_ = nullptr;
    tracker::SyncState sync_;
    std::vector<tracker::WorkspaceChoice> workspaces_;
};

}  // namespace orvanta::ui
