// The floor the shell's start-up and memory are measured against: a bare Qt Widgets window of
// the same size with a tray icon and a one-item menu. "--hidden" keeps the window hidden.

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    window.resize(400, 640);

    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::darkGray);
    QSystemTrayIcon tray(QIcon(QPixmap::fromImage(image)));
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();

    if (!QApplication::arguments().contains(QStringLiteral("--hidden"))) window.show();
    return QApplication::exec();
}
