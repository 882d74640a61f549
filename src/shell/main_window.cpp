#include "shell/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "shell/config.h"

namespace orvanta::shell {

MainWindow::MainWindow() {
    setObjectName(config::kWindowLabel);
    setWindowTitle(config::kProductName);
    setMinimumSize(config::kMinimumWindowSize);
    resize(config::kWindowSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, config::kWindowSize,
                                        screen->availableGeometry()));
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

void show_main_window(QWidget* window) {
    if (!window) return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace orvanta::shell
