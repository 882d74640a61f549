#pragma once

// The tray icon and its menu. `TrayState` holds what the icon shows; the UI layer feeds it the
// running timer and the texts (set_timer, set_labels) and hears the menu's timer actions as
// "ov://action". Everything runs on the main thread, so the state needs no locks.

#include <functional>
#include <memory>
#include <optional>

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include "base/wall_clock.h"
#include "desktop/shell_records.h"
#include "platform/launch_at_login.h"
#include "shell/tray_images.h"

namespace orvanta::shell {

// Menu item ids, top to bottom (separators after "shortcuts" and "autostart"). "shortcuts" is a
// note, shown only where the global shortcuts cannot work.
inline constexpr QLatin1String kToggleItem("toggle");
inline constexpr QLatin1String kShowItem("show");
inline constexpr QLatin1String kWebItem("web");
inline constexpr QLatin1String kShortcutsItem("shortcuts");
inline constexpr QLatin1String kAutostartItem("autostart");
inline constexpr QLatin1String kQuitItem("quit");

// How often the elapsed time is redrawn while a timer is set; it shows whole minutes.
inline constexpr int kTrayTickMs = 20'000;

struct TrayItems {
    QSystemTrayIcon* icon = nullptr;
    QAction* toggle = nullptr;
    QAction* show = nullptr;
    QAction* web = nullptr;
    QAction* shortcuts = nullptr;
    QAction* autostart = nullptr;
    QAction* quit = nullptr;
    TrayImages images;
};

struct TrayState {
    std::optional<TrayItems> items;  // once the tray is built
    std::optional<desktop::Timer> timer;
    desktop::Labels labels;
    bool runningImage = false;
};

// What the menu and the click do beyond the tray itself.
struct TrayActions {
    std::function<void()> showMainWindow;
    std::function<void(const QString& action)> sendAction;  // "ov://action"
    std::function<void()> quit;
};

class Tray : public QObject {
public:
    Tray(platform::LaunchAtLogin& launchAtLogin, TrayActions actions,
         base::WallClock wallClock = base::systemWallMs);
    ~Tray() override;

    const TrayState& state() const { return state_; }
    bool tickerRunning() const { return ticker_.isActive(); }

    // The set-up step's part: icon and menu, shown in the notification area.
    void build();

    // set_timer and set_labels: replace the state, then redraw.
    void setTimer(std::optional<desktop::Timer> timer);
    void setLabels(desktop::Labels labels);
    // The menu says that the global shortcuts do nothing on this desktop.
    void showShortcutsUnavailable();

    void refresh_tray();
    // Told each new tooltip text (diagnostics).
    void observeTooltip(std::function<void(const QString&)> observer) {
        tooltipObserver_ = std::move(observer);
    }
    void onMenuItem(const QString& id);
    void onActivated(QSystemTrayIcon::ActivationReason reason);

private:
    void switchLaunchAtLogin();

    platform::LaunchAtLogin& launchAtLogin_;
    TrayActions actions_;
    base::WallClock wallClock_;
    TrayState state_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QTimer ticker_;
    std::function<void(const QString&)> tooltipObserver_;
    QString lastTooltip_;
};

}  // namespace orvanta::shell
