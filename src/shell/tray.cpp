#include "shell/tray.h"

#include "desktop/shell_bridge.h"
#include "shell/config.h"
#include "shell/diagnostics.h"
#include "shell/tray_text.h"

namespace orvanta::shell {

namespace {

// A menu reads "&" as the mark of a keyboard accelerator; the items have none.
QString menuText(const QString& text) {
    return QString(text).replace(u'&', QStringLiteral("&&"));
}

QAction* addItem(QMenu& menu, QLatin1String id, const QString& text) {
    QAction* item = menu.addAction(menuText(text));
    item->setObjectName(id);
    return item;
}

}  // namespace

Tray::Tray(platform::LaunchAtLogin& launchAtLogin, TrayActions actions, base::WallClock wallClock)
    : launchAtLogin_(launchAtLogin),
      actions_(std::move(actions)),
      wallClock_(std::move(wallClock)) {
    ticker_.setInterval(kTrayTickMs);
    connect(&ticker_, &QTimer::timeout, this, &Tray::refresh_tray);
}

Tray::~Tray() = default;

void Tray::build() {
    const desktop::Labels& labels = state_.labels;
    const bool launchesAtLogin = launchAtLogin_.isEnabled();

    menu_ = std::make_unique<QMenu>();
    TrayItems items;
    items.toggle = addItem(*menu_, kToggleItem, labels.start);
    items.show = addItem(*menu_, kShowItem, labels.show);
    items.web = addItem(*menu_, kWebItem, labels.web);
    items.shortcuts = addItem(*menu_, kShortcutsItem, labels.shortcutsUnavailable);
    items.shortcuts->setEnabled(false);
    items.shortcuts->setVisible(false);
    menu_->addSeparator();
    items.autostart = addItem(*menu_, kAutostartItem, labels.autostart);
    items.autostart->setCheckable(true);
    items.autostart->setChecked(launchesAtLogin);
    menu_->addSeparator();
    items.quit = addItem(*menu_, kQuitItem, labels.quit);
    connect(menu_.get(), &QMenu::triggered, this,
            [this](QAction* item) { onMenuItem(item->objectName()); });

    items.images = paintTrayImages();
    icon_ = std::make_unique<QSystemTrayIcon>(items.images.idle);
    icon_->setObjectName(config::kWindowLabel);
    icon_->setToolTip(config::kProductName);
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, &Tray::onActivated);
    items.icon = icon_.get();
    icon_->show();
    state_.items = items;
}

void Tray::setTimer(std::optional<desktop::Timer> timer) {
    state_.timer = std::move(timer);
    // No wake-ups while there is nothing to count.
    if (!state_.timer) {
        ticker_.stop();
    } else if (!ticker_.isActive()) {
        ticker_.start();
    }
    refresh_tray();
}

void Tray::setLabels(desktop::Labels labels) {
    state_.labels = std::move(labels);
    if (state_.items) {
        state_.items->show->setText(menuText(state_.labels.show));
        state_.items->web->setText(menuText(state_.labels.web));
        state_.items->shortcuts->setText(menuText(state_.labels.shortcutsUnavailable));
        state_.items->autostart->setText(menuText(state_.labels.autostart));
        state_.items->quit->setText(menuText(state_.labels.quit));
    }
    refresh_tray();
}

void Tray::showShortcutsUnavailable() {
    if (state_.items) state_.items->shortcuts->setVisible(true);
}

void Tray::refresh_tray() {
    if (!state_.items) return;
    const TrayItems& items = *state_.items;
    const TrayTexts texts = trayTexts(state_.timer, state_.labels, wallClock_());
    items.toggle->setText(menuText(texts.toggle));
    items.icon->setToolTip(texts.tooltip);
    if (texts.tooltip != lastTooltip_) {
        lastTooltip_ = texts.tooltip;
        if (tooltipObserver_) tooltipObserver_(lastTooltip_);
    }
    const bool running = state_.timer.has_value();
    if (std::exchange(state_.runningImage, running) != running) {
        items.icon->setIcon(running ? items.images.running : items.images.idle);
    }
}

void Tray::onMenuItem(const QString& id) {
    if (id == kToggleItem) {
        actions_.sendAction(desktop::kToggle);
    } else if (id == kWebItem) {
        actions_.sendAction(desktop::kOpenApp);
    } else if (id == kShowItem) {
        actions_.showMainWindow();
    } else if (id == kQuitItem) {
        actions_.quit();
    } else if (id == kAutostartItem) {
        switchLaunchAtLogin();
    }
}

void Tray::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // A left click; the right button opens the menu on its own.
    if (reason == QSystemTrayIcon::Trigger) actions_.showMainWindow();
}

// The check mark always ends up showing what the system really has, also after a failure.
void Tray::switchLaunchAtLogin() {
    const platform::Failure failure =
        launchAtLogin_.isEnabled() ? launchAtLogin_.disable() : launchAtLogin_.enable();
    if (failure) writeDiagnostic(kLaunchAtLoginNotChanged, *failure);
    const bool enabled = launchAtLogin_.isEnabled();
    if (state_.items) state_.items->autostart->setChecked(enabled);
}

}  // namespace orvanta::shell
