#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

#include <QApplication>

#include "base/memory.h"
#include "desktop/desktop_app.h"
#include "platform/display.h"
#include "shell/config.h"
#include "shell/diagnostics.h"
#include "shell/shell.h"

namespace {

// The window and the tray work alike on X11 and on XWayland; the hotkeys and idle time find what
// the session itself offers whatever platform Qt runs on.
void preferX11() {
#ifdef Q_OS_LINUX
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace orvanta::shell;
    orvanta::base::keepOneAllocatorPool();

    // Answered before Qt starts, so it needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("%s %s\n", config::kProductName.data(), config::kVersion.data());
            return 0;
        }
    }

    writeShellLinesToStandardError();
    try {
        std::unique_ptr<SingleInstance> singleInstance = claimSingleInstance(argc, argv);
        if (!singleInstance) return 0;

        preferX11();
        // Qt gives up on a missing display by aborting; say why the way every failed start does.
        if (const orvanta::platform::Failure failure = orvanta::platform::checkDisplay()) {
            writeDiagnostic(kStartFailed, *failure);
            return 1;
        }
        QApplication app(argc, argv);
        QApplication::setApplicationName(config::kProductName);
        QApplication::setApplicationVersion(config::kVersion);
        QApplication::setDesktopFileName(config::kEntryName);
        // Closing the window hides it; only the tray's quit ends the program.
        QApplication::setQuitOnLastWindowClosed(false);

        Shell shell(QCoreApplication::arguments(), std::move(singleInstance));
        shell.start();
        orvanta::desktop::DesktopApp desktop(
            {.bridge = shell.bridge(),
             .deepLinks = shell.deepLinks(),
             .notifier = shell.notifier(),
             .window = shell.window(),
             .showWindow = [&shell] { show_main_window(shell.window()); }},
            orvanta::desktop::buildConfig());
        desktop.start();
        return QApplication::exec();
    } catch (const std::exception& error) {
        writeDiagnostic(kStartFailed, error.what());
        return 1;
    }
}
