#include "shell/shell.h"

#include <QCoreApplication>
#include <QDir>

#include "platform/url_scheme.h"
#include "shell/config.h"
#include "shell/diagnostics.h"
#include "shell/event_trace.h"
#include "shell/hotkeys.h"

#ifdef Q_OS_WIN
#include "shell/tray_balloon_notifier.h"
#else
#include "platform/linux/dbus_notifier.h"
#endif

namespace orvanta::shell {

namespace {

platform::AppEntry appEntry() {
    return {config::kProductName.toString().toStdString(),
            config::kEntryName.toString().toStdString(),
            QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString()};
}

}  // namespace

bool startsMinimized(const QStringList& arguments) {
    return arguments.contains(config::kMinimizedArgument, Qt::CaseSensitive);
}

std::unique_ptr<SingleInstance> claimSingleInstance(int& argc, char** argv) {
    const QCoreApplication application(argc, argv);
    auto singleInstance = std::make_unique<SingleInstance>(
        singleInstanceDirectory(), config::kIdentifier, base::eventLoopTimers());
    if (!singleInstance->claimOrHandOver({QCoreApplication::arguments(), QDir::currentPath()})) {
        return nullptr;
    }
    return singleInstance;
}

Shell::Shell(QStringList arguments, std::unique_ptr<SingleInstance> singleInstance)
    : arguments_(std::move(arguments)),
      minimized_(startsMinimized(arguments_)),
      singleInstance_(std::move(singleInstance)) {}

Shell::~Shell() = default;

void Shell::start() {
    singleInstance_->listen([this](const Launch& launch) { onLaterLaunch(launch); });
    deepLinks_ = std::make_unique<desktop::DeepLinks>(config::kDeepLinkScheme, arguments_);
#ifdef Q_OS_WIN
    notifier_ = std::make_unique<TrayBalloonNotifier>(tray_);
#else
    notifier_ = platform::createDBusNotifier(config::kProductName.toString().toStdString());
#endif
    launchAtLogin_ = platform::createLaunchAtLogin(
        appEntry(), {config::kMinimizedArgument.toString().toStdString()});
    tray_ = std::make_unique<Tray>(
        *launchAtLogin_,
        TrayActions{
            .showMainWindow = [this] { showMainWindow(); },
            .sendAction = [this](const QString& action) { commands_->sendAction(action); },
            .quit = [] { QCoreApplication::exit(0); },
        });
    commands_ = std::make_unique<ShellCommands>(*tray_, idleWatch_);
    window_ = std::make_unique<MainWindow>();
    traceEventsWhenAsked(*commands_, *deepLinks_, *tray_);
    setUp();
}

void Shell::setUp() {
    if (platform::Failure failure = platform::registerUrlScheme(
            appEntry(), config::kDeepLinkScheme.toString().toStdString())) {
        writeDiagnostic(kSchemeNotRegistered, *failure);
    }

    tray_->build();

    const HotkeyActions hotkeyActions{
        .toggle = [this] { commands_->sendAction(desktop::kToggle); },
        .showMainWindow = [this] { showMainWindow(); },
    };
    hotkeys_ = platform::installGlobalHotkeys(
        [hotkeyActions](const platform::Hotkey& hotkey, platform::KeyState state) {
            handleHotkey(hotkey, state, hotkeyActions);
        },
        [this](const std::string& reason) {
            writeDiagnostic(kShortcutNotRegistered, reason);
            tray_->showShortcutsUnavailable();
        });
    registerHotkeys(*hotkeys_);

    idleSource_ = platform::createIdleSource(
        [](const std::string& reason) { writeDiagnostic(kIdlePromptsOff, reason); });
    idlePoller_ = std::make_unique<IdlePoller>(
        idleWatch_, *idleSource_, [this](const QString& state) { commands_->sendIdle(state); });
    idlePoller_->start();
    // The tray's ticker starts with the first timer the UI layer sets.

    if (!minimized_) showMainWindow();
}

void Shell::onLaterLaunch(const Launch& launch) {
    deepLinks_->deliver(launch.arguments);
    showMainWindow();
}

}  // namespace orvanta::shell
