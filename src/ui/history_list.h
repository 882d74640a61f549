#pragma once

// Today's total, and the history below it: the stopped entries of the workspace, a day at a
// time with each day's total under the week's, read page by page as the list is scrolled. A row
// opens its entry in the editor (click, Enter), continues it or deletes it (its icons, Delete,
// or its menu). Rows are painted, not made of widgets: a long history costs its entries' data.

#include <QRect>
#include <QWidget>

#include <functional>

#include "tracker/snapshot.h"

class QLabel;
class QListView;
class QPushButton;

namespace orvanta::ui {

class FigureText;
class HistoryModel;
struct ViewContext;

class TodayTotal : public QWidget {
public:
    explicit TodayTotal(QWidget* parent = nullptr);
    void render(const tracker::Snapshot& snapshot);
    void showTime(int64_t nowMs);

private:
    FigureText* total_;
    int64_t stoppedS_ = 0;
    std::optional<tracker::EntryView> counted_;  // the running entry, when it counts today
};

// Where a history row's parts lie, from the row's rectangle.
QRect continueArea(const QRect& row);
QRect deleteArea(const QRect& row);

// The history's item data: the title shown, the row's words for assistive technology (title,
// project, notes, duration), and whether it is a day's heading.
inline constexpr int kSpokenRole = Qt::AccessibleTextRole;
inline constexpr int kDayHeadingRole = Qt::UserRole + 1;

class HistoryList : public QWidget {
public:
    explicit HistoryList(const ViewContext& context, QWidget* parent = nullptr);
    void render(const tracker::Snapshot& snapshot);
    void showTime(int64_t nowMs);
    // Reads the next page, when there is one and none is being read.
    void loadMore();
    // Reads the pages shown again, from the first: after a change the snapshot may not show.
    void reload();
    // The list, then the button for earlier entries.
    QWidgetList focusOrder() const;

    std::function<void(const tracker::EntryView&)> onEdit;
    std::function<void(const tracker::EntryView&)> onDelete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void read(std::optional<int64_t> beforeMs, size_t pagesLeft, uint64_t generation);
    void rebuild();
    // The entry of the current row, if it is one.
    const tracker::EntryView* currentEntry() const;
    void continueEntry(const tracker::EntryView& entry);
    void showMenu(const QPoint& at);

    const ViewContext& context_;
    QLabel* empty_;
    QWidget* section_;
    FigureText* week_;
    QListView* view_;
    HistoryModel* model_;
    QPushButton* earlier_;
    std::vector<tracker::HistoryPage> pages_;
    std::vector<tracker::HistoryPage> reading_;  // a reload's pages until it is complete
    uint64_t generation_ = 0;
    bool loading_ = false;
    std::string today_;
    std::vector<std::string> pendingIds_;
    std::vector<tracker::ProjectChoice> projects_;
    // What the rows were last built from, besides the pages.
    bool built_ = false;
    std::vector<std::string> builtPending_;
    std::vector<tracker::ProjectChoice> builtProjects_;
    std::optional<tracker::EntryView> counted_;  // the running entry, when it counts today
    std::string currentId_;                      // of the row the keyboard is on
    bool stale_ = true;                          // changed while hidden: read when shown
    int64_t shownAtMs_ = 0;                      // the time the week's total was last shown at
};

}  // namespace orvanta::ui
