#pragma once

// A root view over a scripted tracker on a manual clock, shown on the offscreen platform, with
// the snapshots and finders the view tests share. The window's tracker connection is made
// first, as the program makes it at start; the view is built on it then, or later by `mount`.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include <memory>

#include "scripted_tracker.h"
#include "support/manual_timers.h"
#include "tracker/idle.h"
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
            std::shared_ptr<base::TimerFacility>(&timers, [](auto*) {}));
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

    std::shared_ptr<ScriptedTracker> tracker = std::make_shared<ScriptedTracker>();
    std::unique_ptr<ui::TrackerConnection> connection =
        std::make_unique<ui::TrackerConnection>(tracker);
    ui::Theme theme;
    ui::NetworkStatus network;
    int64_t wall = kNow;
    ManualTimers timers{wall};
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
