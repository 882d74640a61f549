#pragma once

// Today's total and the list of recent entries, each of which can be continued.

#include <QWidget>

#include "tracker/snapshot.h"

class QLabel;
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

class RecentEntries : public QWidget {
public:
    explicit RecentEntries(const ViewContext& context, QWidget* parent = nullptr);
    void render(const tracker::Snapshot& snapshot);
    // The continue buttons, top to bottom.
    QWidgetList focusOrder() const;

private:
    QWidget* makeRow(const tracker::EntryView& entry, const tracker::Snapshot& snapshot);

    const ViewContext& context_;
    QLabel* empty_;
    QWidget* section_;
    QWidget* list_;
    QVBoxLayout* rows_;
    // What the rows were built from: rebuilt only when one of these changes.
    std::vector<tracker::EntryView> recent_;
    std::vector<std::string> pendingIds_;
    std::vector<tracker::ProjectChoice> projects_;
    bool built_ = false;
};

}  // namespace orvanta::ui
