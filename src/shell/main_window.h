#pragma once

// The window "main". Closing it only hides it; the tray's quit ends the program.

#include <QWidget>

namespace orvanta::shell {

class MainWindow : public QWidget {
public:
    // Created hidden, centred on the primary screen.
    MainWindow();

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Brings the window forward: out of the minimized state, visible, focused. Each request is
// made even when an earlier one had no effect; a missing window is left alone.
void show_main_window(QWidget* window);

}  // namespace orvanta::shell
