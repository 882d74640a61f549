#pragma once

// The account menu: who is signed in, the way to the web application and a sign-out that asks
// twice while changes are not synced yet.

#include <QFrame>

#include "tracker/snapshot.h"

class QLabel;
class QPushButton;

namespace orvanta::ui {

class ElidedLabel;
class TrackerConnection;

class AccountMenu : public QFrame {
    Q_OBJECT
public:
    // `button` opens and closes the menu, which floats over `parent` below the button.
    AccountMenu(TrackerConnection& tracker, QPushButton* button, QWidget* parent);
    void render(const tracker::Snapshot& snapshot);
    bool isOpen() const { return isVisible(); }
    void toggle();
    void close();
    // Its items, in the order keyboard focus visits them.
    QWidgetList focusOrder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void showWarning(bool shown);
    void pressSignOut();
    bool inThisWindow(const QObject* object) const;

    TrackerConnection& tracker_;
    QPushButton* button_;
    ElidedLabel* signedInAs_;
    QPushButton* openApp_;
    QLabel* warning_;
    QPushButton* signOut_;
    int pending_ = 0;
};

}  // namespace orvanta::ui
