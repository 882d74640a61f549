#pragma once

// Today's total, and the history below it: the stopped entries of the workspace, a day at a
// time with each day's total under the week's, read page by page as the list is scrolled. A row
// opens its entry in the editor, continues it or deletes it.

#include <QWidget>

#include <functional>

#include "tracker/snapshot.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvanta::ui {

class FigureText;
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

class HistoryList : public QWidget {
public:
    explicit HistoryList(const ViewContext& context, QWidget* parent = nullptr);
    void render(const tracker::Snapshot& snapshot);
    void showTime(int64_t nowMs);
    // Reads the next page, when there is one and none is being read.
    void loadMore();
    // Reads the pages shown again, from the first: after a change the snapshot may not show.
    void reload();
    // The rows and their buttons, top to bottom, then the button for earlier entries.
    QWidgetList focusOrder() const;

    std::function<void(const tracker::EntryView&)> onEdit;
    std::function<void(const tracker::EntryView&)> onDelete;

private:
    void read(std::optional<int64_t> beforeMs, size_t pagesLeft, uint64_t generation);
    void rebuild();
    QWidget* makeDayHeading(const tracker::HistoryDay& day);
    QWidget* makeRow(const tracker::EntryView& entry);

    const ViewContext& context_;
    QLabel* empty_;
    QWidget* section_;
    FigureText* week_;
    QWidget* list_;
    QVBoxLayout* rows_;
    QPushButton* earlier_;
    std::vector<tracker::HistoryPage> pages_;
    std::vector<tracker::HistoryPage> reading_;  // a reload's pages until it is complete
    uint64_t generation_ = 0;
    bool loading_ = false;
    // What the rows were built from, besides the pages.
    std::vector<std::string> pendingIds_;
    std::vector<tracker::ProjectChoice> projects_;
    std::string today_;
    bool built_ = false;
    std::optional<tracker::EntryView> counted_;  // the running entry, when it counts today
};

}  // namespace orvanta::ui
