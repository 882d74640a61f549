/*
 * Joins the tracker, the window's view and the desktop shell, and owns the objects between them.
 * start() builds the host, then the tracker on it, then the connection the view reads, and only
 * after the shell is wired does it wake the tracker. From then on tray actions, idle reports,
 * links, network changes and window shows each become a detached call on the tracker, so the event
 * loop does not wait for them. The view is made when the window is first seen.
 */
#include "desktop/desktop_app.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "base/app_data_dir.h"
#include "base/detach.h"
#include "desktop/deep_links.h"
#include "desktop/desktop_host.h"
#include "desktop/desktop_log.h"
#include "desktop/link_url.h"
#include "desktop/notifications.h"
#include "desktop/shell_bridge.h"
#include "desktop/shell_bridge_client.h"
#include "desktop/snapshot_trace.h"
#include "platform/color_scheme.h"
#include "platform/network_watch.h"
#include "tracker/tracker_service.h"
#include "ui/catalog.h"
#include "ui/network_status.h"
#include "ui/root_view.h"
#include "ui/style.h"
#include "ui/tracker_connection.h"
#include "ui/tracker_port.h"

namespace orvanta::desktop {

namespace {

Labels trayLabels() {
    Labels labels;
    labels.start = ui::text("desktop.tray.start");
    labels.stop = ui::text("desktop.tray.stop");
    labels.show = ui::text("desktop.tray.show");
    labels.web = ui::text("desktop.tray.web");
#ifdef Q_OS_WIN
    labels.autostart = ui::text("desktop.tray.autostart");
#endif
    // Elsewhere the item keeps the shell's "Start at login": there is no Windows to start with.
    labels.quit = ui::text("desktop.tray.quit");
    labels.noDescription = ui::text("desktop.tray.noDescription");
    labels.shortcutsUnavailable = ui::text("desktop.tray.shortcutsUnavailable");
    return labels;
}

}  // namespace

DesktopApp::DesktopApp(ShellMeans shell, BuildConfig config, QObject* parent)
    : QObject(parent), shell_(std::move(shell)), config_(std::move(config)) {}

DesktopApp::~DesktopApp() {
    // With the filter gone, no show event can mount a view or start a sync during teardown. The
    // window must therefore outlive this object. Removing a filter that was never installed does
    // nothing, nor does deleting a view that was never mounted.
    shell_.window->removeEventFilter(this);
    // The view goes first: it shows what the connection holds.
    delete view_;
    if (stopTrace_) stopTrace_();
}

void DesktopApp::start() {
    ui::Catalog::english();
    host_ = std::make_shared<DesktopHost>(
        config_, HostMeans{
                     .bridge = ShellBridgeClient(shell_.bridge),
                     .showWindow = shell_.showWindow,
                     .openInBrowser =
                         [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); },
                     .dataDir = QString::fromStdString(base::applicationDataDir()),
                     .timers = base::eventLoopTimers(),
                 });
    tracker_ = tracker::TrackerService::create(host_);
    // Listening before the tracker wakes: the first syncs' refusals wait here for the window.
    connection_ = std::make_unique<ui::TrackerConnection>(ui::portOf(tracker_));
    stopTrace_ = traceSnapshotsWhenAsked(*tracker_);
    // Weak: the tracker holds the host, which holds this.
    host_->setOnSyncTick([weak = std::weak_ptr(tracker_)] {
        if (auto tracker = weak.lock()) {
            base::detach(tracker->syncNow(), lcDesktop(), "scheduled sync");
        }
    });

    theme_ = std::make_unique<ui::Theme>();
    colorScheme_ = platform::watchColorScheme([theme = theme_.get()](bool dark) {
        // Windows reports from a thread of its own.
        QMetaObject::invokeMethod(theme, [theme, dark] { theme->setDark(dark); });
    });
    network_ = std::make_unique<ui::NetworkStatus>();
    networkWatch_ = platform::watchNetwork(
        [status = network_.get()](bool online) { status->setOnline(online); });

    // A window that is already visible may send no further show event, and the event filter is not
    // installed yet, so its view is mounted here. A hidden window gets its view from eventFilter.
    if (shell_.window->isVisible()) mountView();

    // A refusal skips the remaining steps of wireShell and leaves the tracker unwoken; what was
    // connected before it stays connected.
    try {
        wireShell();
    } catch (const ShellCommandError& refused) {
        qCWarning(lcDesktop) << "start-up stopped: the shell refused" << refused.what();
        return;
    }
    base::detach(tracker_->wake(), lcDesktop(), "waking the tracker");
}

void DesktopApp::wireShell() {
    ShellBridgeClient bridge(shell_.bridge);
    bridge.setLabels(trayLabels());
    bridge.onAction(this, [this](ShellAction action) {
        if (action == ShellAction::toggle) {
            base::detach(toggleWithNotification(tracker_, shell_.notifier, shell_.showWindow),
                         lcDesktop(), "toggle");
        } else {
            // Every action other than toggle lands here, so a value added to ShellAction would
            // open the web app until it gets a branch.
            tracker::Command openApp = tracker::command::OpenApp{};
            base::detach(tracker_->run(std::move(openApp)), lcDesktop(), "opening the web app");
        }
    });
    bridge.onIdle(this, [this](IdleState state) {
        const auto report =
            state == IdleState::idle ? tracker::IdleReport::idle : tracker::IdleReport::active;
        base::detach(tracker_->idleState(report), lcDesktop(), "idle report");
    });
    // The shell reports idle time only once a threshold is set.
    bridge.setIdleThreshold(uint64_t(config_.idleThresholdS));

    // Links from start-up are handled before the signal is connected, within one call, and so
    // reach the tracker ahead of wake().
    handleLinks(shell_.deepLinks.currentUrls());
    connect(&shell_.deepLinks, &DeepLinks::newUrls, this, &DesktopApp::handleLinks);
    connect(network_.get(), &ui::NetworkStatus::onlineChanged, this, [this](bool online) {
        // Only coming online asks for a sync; going offline needs nothing here.
        if (online) syncSoon();
    });
    shell_.window->installEventFilter(this);
}

// May run only once, since a widget accepts one layout; eventFilter checks view_ for this. The
// layout makes the window the view's parent, yet the destructor deletes the view itself to keep
// the order.
void DesktopApp::mountView() {
    view_ = new ui::RootView(*connection_, *theme_, *network_);
    auto* layout = new QVBoxLayout(shell_.window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

void DesktopApp::handleLinks(const QStringList& urls) {
    for (const QString& url : urls) {
        const std::optional<QString> code = parseLinkCode(url);
        if (!code || seenCodes_.contains(*code)) continue;
        // Marked before anything starts: the same code twice signs in once.
        seenCodes_.insert(*code);
        shell_.showWindow();
        base::detach(tracker_->completeLink(code->toStdString()), lcDesktop(), "device link");
    }
}

void DesktopApp::syncSoon() {
    base::detach(tracker_->syncNow(), lcDesktop(), "sync");
}

bool DesktopApp::eventFilter(QObject* watched, QEvent* event) {
    // Mounting comes first, so the view exists before the sync starts. Later shows only sync, and
    // the event still goes on to the window because the base filter returns false.
    if (watched == shell_.window && event->type() == QEvent::Show) {
        if (!view_) mountView();
        syncSoon();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace orvanta::desktop
