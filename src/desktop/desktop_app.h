#pragma once

// The application layer brought up inside the shell: the catalog, the host adapter, the
// tracker service and the root view in the window; the tray's texts; the shell's actions, idle
// reports and deep links wired to the tracker; syncs when the network returns or the window
// shows; then the tracker wakes.

#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

#include "desktop/build_config.h"

class QWidget;

namespace orvanta::platform {
class ColorSchemeWatch;
class NetworkWatch;
class Notifier;
}  // namespace orvanta::platform
namespace orvanta::tracker {
class TrackerService;
}
namespace orvanta::ui {
class NetworkStatus;
class RootView;
class Theme;
class TrackerConnection;
}  // namespace orvanta::ui

namespace orvanta::desktop {

class DeepLinks;
class DesktopHost;
class ShellBridge;

// What the shell lends the application layer.
struct ShellMeans {
    ShellBridge& bridge;
    DeepLinks& deepLinks;
    platform::Notifier& notifier;
    QWidget* window;
    std::function<void()> showWindow;
};

class DesktopApp : public QObject {
public:
    DesktopApp(ShellMeans shell, BuildConfig config, QObject* parent = nullptr);
    ~DesktopApp() override;

    // Runs the start-up sequence; a shell command it needs that is refused ends it there.
    void start();
    std::shared_ptr<tracker::TrackerService> tracker() const { return tracker_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's view is built when the window first shows: a start at login that stays in
    // the tray loads no fonts and styles no widgets. What it shows is kept from the start by
    // the tracker connection.
    void mountView();
    void wireShell();
    void handleLinks(const QStringList& urls);
    void syncSoon();

    ShellMeans shell_;
    BuildConfig config_;
    std::unique_ptr<ui::Theme> theme_;
    std::unique_ptr<ui::NetworkStatus> network_;
    std::unique_ptr<platform::NetworkWatch> networkWatch_;
    std::unique_ptr<platform::ColorSchemeWatch> colorScheme_;
    std::shared_ptr<DesktopHost> host_;
    std::shared_ptr<tracker::TrackerService> tracker_;
    std::unique_ptr<ui::TrackerConnection> connection_;
    std::function<void()> stopTrace_;
    ui::RootView* view_ = nullptr;
    // Link codes already handled in this run: each signs in once.
    QSet<QString> seenCodes_;
};

}  // namespace orvanta::desktop
