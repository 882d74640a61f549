#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "shell/main_window.h"
#include "support/qt_printers.h"

namespace orvanta::shell {
namespace {

TEST(MainWindow, IsCreatedHiddenCentredAt400By640) {
    const MainWindow window;
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.objectName(), "main");
    EXPECT_EQ(window.windowTitle(), "Orvanta");
    EXPECT_EQ(window.size(), QSize(400, 640));
    EXPECT_EQ(window.geometry().center(),
              QGuiApplication::primaryScreen()->availableGeometry().center());
}

TEST(MainWindow, CannotBeMadeSmallerThan340By480) {
    MainWindow window;
    window.resize(100, 100);
    EXPECT_EQ(window.size(), QSize(340, 480));
}

TEST(MainWindow, ClosingHidesIt) {
    MainWindow window;
    window.show();
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    show_main_window(&window);
    EXPECT_TRUE(window.isVisible());
}

TEST(ShowMainWindow, BringsAMinimizedWindowBack) {
    MainWindow window;
    window.showMinimized();
    show_main_window(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

// Without the window "main" nothing comes forward, not even another window of the program.
TEST(ShowMainWindow, LeavesAMissingWindowAlone) {
    const QWidget hidden;
    QWidget minimized;
    minimized.showMinimized();
    show_main_window(nullptr);
    EXPECT_FALSE(hidden.isVisible());
    EXPECT_TRUE(minimized.isMinimized());
}

}  // namespace
}  // namespace orvanta::shell
