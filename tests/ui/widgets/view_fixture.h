#pragma once

// A root view over a scripted tracker on a manual clock, shown on the offscreen platform, with
// the snapshots and finders the view tests share. The window's tracker connection is made
// first, as the program makes it at start; the view is built on it then, or later by `mount`.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTest>

#include <memory>

#include "scripted_tracker.h"
#include "support/manual_timers.h"
#include "tracker/idle.h"
#include "ui/history_list.h"
#include "ui/network_status.h"
#include "ui/root_view.h"
#include "ui/style.h"
#include "ui/tracker_connection.h"
#include "ui/widgets.h"

namespace orvanta::testing {

// 2026-12-14 10:00:00 UTC; the tests run in UTC.
inline constexpr int64_t kNow = 1797242400000;
inline constexpr const char* kToday = "2026-12-14";

inline tracker::EntryView entry(std::string id, std::string description, std::string startAt,
                                std::optional<std::string> endAt = std::nullopt) {
    tracker::EntryView view;
    view.id = std::move(id);
    view.workspaceId = "ws-1";
    view.description = std::move(description);
    view.startAt = std::move(startAt);
    view.endAt = std::move(endAt);
    view.type = "regular";
    return view;
}

inline tracker::Snapshot signedIn() {
    tracker::Snapshot s;
    s.configured = true;
    s.auth = tracker::AuthState::signed_in;
    s.email = "ada@example.com";
    s.workspaces = {{"ws-1", "Studio"}};
    s.workspaceId = "ws-1";
    s.today = kToday;
    return s;
}

struct ViewFixture {
    enum class Mount { now, later };

    explicit ViewFixture(tracker::Snapshot first = signedIn(), bool dark = false,
                         Mount when = Mount::now)
        : theme(dark) {
        tracker->current = std::move(first);
        if (when == Mount::now) mount();
    }

    void mount() {
        view = std::make_unique<ui::RootView>(
            *connection, theme, network, nullptr, [this] { return wall; },
            systemTimers ? nullptr : std::shared_ptr<base::TimerFacility>(&timers, [](auto*) {}));
        view->resize(400, 640);
        view->show();
        QApplication::processEvents();
    }

    void publish(tracker::Snapshot snapshot) {
        tracker->publish(std::move(snapshot));
        QApplication::processEvents();
    }

    // The visible widget of type T whose text (or accessible name) is `text`.
    template <typename T = QAbstractButton>
    T* find(const QString& text) const {
        for (T* widget : view->findChildren<T*>()) {
            if (!widget->isVisibleTo(view.get())) continue;
            if (textOf(widget) == text || widget->accessibleName() == text) return widget;
        }
        return nullptr;
    }
    bool shows(const QString& text) const { return find<QWidget>(text) != nullptr; }

    // The history's rows are painted: they are found in its model.
    QListView* history() const { return view->findChild<QListView*>(QStringLiteral("history")); }
    // The row titled `title` (an entry's title or a day's name), or an invalid index.
    QModelIndex historyRow(const QString& title) const {
        QListView* list = history();
        if (!list || !list->isVisibleTo(view.get())) return {};
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data(Qt::DisplayRole).toString() == title) return index;
        }
        return {};
    }
    // Whether some row's words (title, project, notes, time) hold `text`.
    bool historyHas(const QString& text) const {
        QListView* list = history();
        if (!list || !list->isVisibleTo(view.get())) return false;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QString words = list->model()->index(row, 0).data(ui::kSpokenRole).toString();
            if (words.split(QStringLiteral(", ")).contains(text)) return true;
        }
        return false;
    }
    enum class RowPart { body, continueIcon, deleteIcon };
    // Clicks a part of the row titled `title`; false when there is no such row.
    bool clickHistory(const QString& title, RowPart part = RowPart::body) {
        const QModelIndex index = historyRow(title);
        if (!index.isValid()) return false;
        QListView* list = history();
        const QRect row = list->visualRect(index);
        const QPoint at = part == RowPart::continueIcon ? ui::continueArea(row).center()
                          : part == RowPart::deleteIcon ? ui::deleteArea(row).center()
                                                        : QPoint(row.left() + 40, row.center().y());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
        return true;
    }

    std::shared_ptr<ScriptedTracker> tracker = std::make_shared<ScriptedTracker>();
    std::unique_ptr<ui::TrackerConnection> connection =
        std::make_unique<ui::TrackerConnection>(tracker);
    ui::Theme theme;
    ui::NetworkStatus network;
    int64_t wall = kNow;
    ManualTimers timers{wall};
    // Mount on the event loop's timers, as the program does, instead of `timers`.
    bool systemTimers = false;
    std::unique_ptr<ui::RootView> view;

private:
    static QString textOf(QWidget* widget) {
        if (auto* elided = dynamic_cast<ui::ElidedLabel*>(widget)) return elided->fullText();
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
        if (auto* figure = dynamic_cast<ui::FigureText*>(widget)) return figure->text();
        return {};
    }
};

}  // namespace orvanta::testing
