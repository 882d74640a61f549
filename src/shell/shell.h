#pragma once

// The native shell: it owns the process, the window "main", the tray, the hotkeys, the idle
// watch, single instance, deep links and launch at login, and meets the application layer only
// through the bridge, the deep-link facility and the notifier.

#include <memory>

#include <QStringList>

#include "desktop/deep_links.h"
#include "platform/global_hotkeys.h"
#include "platform/idle_source.h"
#include "platform/launch_at_login.h"
#include "platform/notifier.h"
#include "shell/idle_watch.h"
#include "shell/main_window.h"
#include "shell/shell_commands.h"
#include "shell/single_instance.h"
#include "shell/tray.h"

namespace orvanta::shell {

// Whether the program starts with its window hidden: an argument equal to "--minimized".
bool startsMinimized(const QStringList& arguments);

// The start's first step, taken before the program's QApplication exists, under a core
// application of its own: a launch that only hands its arguments to the running copy must work
// without a display. Nothing when the running copy took the launch over; throws when neither
// happens.
std::unique_ptr<SingleInstance> claimSingleInstance(int& argc, char** argv);

class Shell {
public:
    // `singleInstance` has been claimed for this process.
    Shell(QStringList arguments, std::unique_ptr<SingleInstance> singleInstance);
    ~Shell();

    // Installs the facilities and state objects, creates the window and runs the set-up step.
    // Throws when the start fails.
    void start();

    // The application layer's ways in, once started.
    desktop::ShellBridge& bridge() { return *commands_; }
    desktop::DeepLinks& deepLinks() { return *deepLinks_; }
    platform::Notifier& notifier() { return *notifier_; }
    QWidget* window() { return window_.get(); }

private:
    void setUp();
    void onLaterLaunch(const Launch& launch);
    void showMainWindow() { show_main_window(window_.get()); }

    QStringList arguments_;
    bool minimized_ = false;
    std::unique_ptr<SingleInstance> singleInstance_;
    std::unique_ptr<desktop::DeepLinks> deepLinks_;
    std::unique_ptr<platform::Notifier> notifier_;
    std::unique_ptr<platform::LaunchAtLogin> launchAtLogin_;
    std::unique_ptr<Tray> tray_;
    IdleWatch idleWatch_;
    std::unique_ptr<ShellCommands> commands_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
    std::unique_ptr<platform::IdleSource> idleSource_;
    std::unique_ptr<IdlePoller> idlePoller_;
};

}  // namespace orvanta::shell
