#include "ui/focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

#include "ui/style.h"

namespace orvanta::ui {

namespace {
constexpr int kGap = 2;
constexpr int kWidth = 2;
constexpr int kMargin = kGap + kWidth;
}  // namespace

FocusRing::FocusRing(const Theme& theme, QWidget* window) : QWidget(window), theme_(theme) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    qApp->installEventFilter(this);
    connect(&theme, &Theme::changed, this, qOverload<>(&QWidget::update));
}

FocusRing::~FocusRing() {
    qApp->removeEventFilter(this);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    switch (event->type()) {
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            const bool fromKeyboard = reason == Qt::TabFocusReason ||
                                      reason == Qt::BacktabFocusReason ||
                                      reason == Qt::ShortcutFocusReason;
            const bool ours = parentWidget()->isAncestorOf(widget);
            follow(fromKeyboard && ours ? widget : nullptr);
            break;
        }
        case QEvent::FocusOut:
            if (widget == target_) follow(nullptr);
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (widget == target_ || widget == parentWidget()) place();
            break;
        default:
            break;
    }
    return false;
}

void FocusRing::follow(QWidget* target) {
    target_ = target;
    place();
}

void FocusRing::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    const QPoint at = target_->mapTo(parentWidget(), QPoint(0, 0));
    setGeometry(QRect(at, target_->size()).adjusted(-kMargin, -kMargin, kMargin, kMargin));
    show();
    raise();
    update();
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme_.palette().focus, kWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal half = kWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 12, 12);
}

}  // namespace orvanta::ui
