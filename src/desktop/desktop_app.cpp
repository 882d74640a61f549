#include "desktop/desktop_app.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLoggingCategory>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop/deep_links.h"
#include "desktop/desktop_host.h"
#include "desktop/link_url.h"
#include "desktop/notifications.h"
#include "desktop/shell_bridge.h"
#include "desktop/shell_bridge_client.h"
#include "platform/color_scheme.h"
#include "sync/detached.h"
#include "sync/local_store.h"
#include "tracker/tracker_service.h"
#include "ui/catalog.h"
#include "ui/network_status.h"
#include "ui/root_view.h"
#include "ui/style.h"
#include "ui/tracker_port.h"

Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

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
    return labels;
}

}  // namespace

DesktopApp::DesktopApp(ShellMeans shell, BuildConfig config, QObject* parent)
    : QObject(parent), shell_(std::move(shell)), config_(std::move(config)) {}

DesktopApp::~DesktopApp() {
    shell_.window->removeEventFilter(this);
    // The view goes first: it holds the tracker's subscription.
    delete view_;
}

void DesktopApp::start() {
    ui::Catalog::english();
    host_ = std::make_shared<DesktopHost>(
        config_, HostMeans{
                     .bridge = ShellBridgeClient(shell_.bridge),
                     .showWindow = shell_.showWindow,
                     .openInBrowser =
                         [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); },
                     .dataDir = QString::fromStdString(sync::applicationDataDir()),
                     .timers = sync::eventLoopTimers(),
                 });
    tracker_ = tracker::TrackerService::create(host_);
    host_->setOnSyncTick(
        [tracker = tracker_] { sync::detach(tracker->syncNow(), lcDesktop(), "scheduled sync"); });

    theme_ = std::make_unique<ui::Theme>();
    colorScheme_ = platform::watchColorScheme([theme = theme_.get()](bool dark) {
        // Windows reports from a thread of its own.
        QMetaObject::invokeMethod(theme, [theme, dark] { theme->setDark(dark); });
    });
    network_ = std::make_unique<ui::NetworkStatus>();
    network_->followSystem();

    if (shell_.window->isVisible()) mountView();

    try {
        wireShell();
    } catch (const ShellCommandError& refused) {
        qCWarning(lcDesktop) << "start-up stopped: the shell refused" << refused.what();
        return;
    }
    sync::detach(tracker_->wake(), lcDesktop(), "waking the tracker");
}

void DesktopApp::wireShell() {
    ShellBridgeClient bridge(shell_.bridge);
    bridge.setLabels(trayLabels());
    bridge.onAction([this](ShellAction action) {
        if (action == ShellAction::toggle) {
            sync::detach(toggleWithNotification(tracker_, shell_.notifier, shell_.showWindow),
                         lcDesktop(), "toggle");
        } else {
            tracker::Command openApp = tracker::command::OpenApp{};
            sync::detach(tracker_->run(std::move(openApp)), lcDesktop(), "opening the web app");
        }
    });
    bridge.onIdle([this](IdleState state) {
        const auto report =
            state == IdleState::idle ? tracker::IdleReport::idle : tracker::IdleReport::active;
        sync::detach(tracker_->idleState(report), lcDesktop(), "idle report");
    });
    // The shell reports idle time only once a threshold is set.
    bridge.setIdleThreshold(uint64_t(config_.idleThresholdS));

    handleLinks(shell_.deepLinks.currentUrls());
    connect(&shell_.deepLinks, &DeepLinks::newUrls, this, &DesktopApp::handleLinks);
    connect(network_.get(), &ui::NetworkStatus::onlineChanged, this, [this](bool online) {
        if (online) syncSoon();
    });
    shell_.window->installEventFilter(this);
}

void DesktopApp::mountView() {
    view_ = new ui::RootView(ui::portOf(tracker_), *theme_, *network_);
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
        sync::detach(tracker_->completeLink(code->toStdString()), lcDesktop(), "device link");
    }
}

void DesktopApp::syncSoon() {
    sync::detach(tracker_->syncNow(), lcDesktop(), "sync");
}

bool DesktopApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == shell_.window && event->type() == QEvent::Show) {
        if (!view_) mountView();
        syncSoon();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace orvanta::desktop
