#include "ui/widgets.h"

#include "ui/icons.h"

#include <QAccessible>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace orvanta::ui {

QLabel* makeLabel(const QString& text, TextSize size, const char* tone, bool semibold,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, size, tone, semibold);
    return label;
}

QLayout* headingRow(const Theme& theme, const QString& title) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new LogoMark(theme, 28));
    row->addWidget(makeLabel(title, TextSize::lg, "text", true), 1);
    return row;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_ && !QLabel::text().isEmpty()) return;
    full_ = text;
    setAccessibleName(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width());
    setToolTip(shown == full_ ? QString() : full_);
    if (shown != QLabel::text()) setText(shown);
}

FigureText::FigureText(TextSize size, const QString& widest, QWidget* parent)
    : QWidget(parent), widest_(widest) {
    setFigureStyle(this, size);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FigureText::setText(const QString& text) {
    if (text == text_) return;
    const bool grows = text.size() > widest_.size();
    text_ = text;
    if (grows) {
        widest_ = text;
        updateGeometry();
    }
    update();
}

QSize FigureText::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(widest_) + 1, metrics.height()};
}

void FigureText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, text_);
}

Button::Button(const QString& text, const char* variant, QWidget* parent)
    : QPushButton(text, parent) {
    setButtonVariant(this, variant);
    setCursor(Qt::PointingHandCursor);
}

void Button::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        if (isEnabled()) {
            setGraphicsEffect(nullptr);
            setCursor(Qt::PointingHandCursor);
        } else {
            auto* fade = new QGraphicsOpacityEffect(this);
            fade->setOpacity(0.6);
            setGraphicsEffect(fade);
            setCursor(Qt::ForbiddenCursor);
        }
    }
    QPushButton::changeEvent(event);
}

Dropdown::Dropdown(QWidget* parent) : QComboBox(parent) {}

void Dropdown::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(palette().color(QPalette::Text), 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A chevron of the 24-unit icon grid at 16 pixels, centred in the 32-pixel arrow space.
    const QPointF centre(width() - 16, height() / 2.0);
    const qreal unit = 16.0 / 24.0;
    const QPointF points[] = {centre + QPointF(-6, -3) * unit, centre + QPointF(0, 3) * unit,
                              centre + QPointF(6, -3) * unit};
    painter.drawPolyline(points, 3);
}

void announceAlert(QWidget* widget) {
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

}  // namespace orvanta::ui
