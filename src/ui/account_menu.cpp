#include "ui/account_menu.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/catalog.h"
#include "ui/tracker_connection.h"
#include "ui/widgets.h"

namespace orvanta::ui {

namespace {

constexpr int kMenuWidth = 256;

}  // namespace

AccountMenu::AccountMenu(TrackerConnection& tracker, QPushButton* button, QWidget* parent)
    : QFrame(parent), tracker_(tracker), button_(button) {
    setProperty("menu", true);
    setFixedWidth(kMenuWidth);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 40));
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    signedInAs_ = new ElidedLabel;
    setTextStyle(signedInAs_, TextSize::xs, "subtle");
    column->addWidget(signedInAs_);

    openApp_ = new Button(text("extension.popup.openApp"), "menuItem");
    connect(openApp_, &QPushButton::clicked, this,
            [this] { tracker_.send(tracker::command::OpenApp{}); });
    column->addWidget(openApp_);

    warning_ = makeLabel({}, TextSize::sm, "danger");
    warning_->setWordWrap(true);
    column->addWidget(warning_);

    signOut_ = new Button({}, "menuItem");
    connect(signOut_, &QPushButton::clicked, this, &AccountMenu::pressSignOut);
    column->addWidget(signOut_);

    button_->setProperty("expanded", false);
    connect(button_, &QPushButton::clicked, this, &AccountMenu::toggle);
    showWarning(false);
    hide();
}

void AccountMenu::render(const tracker::Snapshot& snapshot) {
    pending_ = snapshot.sync.pending;
    signedInAs_->setVisible(snapshot.email.has_value());
    if (snapshot.email) {
        signedInAs_->setFullText(text("extension.popup.signedInAs",
                                      {{"email", QString::fromStdString(*snapshot.email)}}));
    }
    if (warning_->isVisible()) {
        warning_->setText(text("extension.popup.signOutPending", {{"count", pending_}}));
    }
    if (isOpen()) adjustSize();
}

QWidgetList AccountMenu::focusOrder() const {
    return {openApp_, signOut_};
}

void AccountMenu::toggle() {
    showWarning(false);
    if (isOpen()) {
        close();
        return;
    }
    place();
    show();
    raise();
    button_->setProperty("expanded", true);
    qApp->installEventFilter(this);
}

void AccountMenu::close() {
    if (!isOpen()) return;
    hide();
    button_->setProperty("expanded", false);
    qApp->removeEventFilter(this);
}

void AccountMenu::place() {
    adjustSize();
    const QPoint buttonBottomRight =
        button_->mapTo(parentWidget(), QPoint(button_->width(), button_->height()));
    move(buttonBottomRight.x() - width(), buttonBottomRight.y() + 4);
}

void AccountMenu::showWarning(bool shown) {
    warning_->setVisible(shown);
    if (shown) {
        warning_->setText(text("extension.popup.signOutPending", {{"count", pending_}}));
        announceAlert(warning_);
    }
    signOut_->setText(text(shown ? "extension.popup.signOutAnyway" : "common.signOut"));
    if (isOpen()) adjustSize();
}

void AccountMenu::pressSignOut() {
    if (pending_ > 0 && !warning_->isVisible()) {
        showWarning(true);
        return;
    }
    tracker_.send(tracker::command::SignOut{});
}

bool AccountMenu::inThisWindow(const QObject* object) const {
    return object->isWidgetType() && static_cast<const QWidget*>(object)->window() == window();
}

// Watches the whole application while open: a press anywhere else closes the menu, and Escape in
// this window closes it before the focused field sees it (a draft in the description stays).
bool AccountMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const auto inside = [at](const QWidget* widget) {
            return widget->rect().contains(widget->mapFromGlobal(at));
        };
        if (!inside(this) && !inside(button_)) close();
    } else if (event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && inThisWindow(watched)) {
        close();
        button_->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace orvanta::ui
