#include "ui/icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace orvanta::ui {

namespace {

QPainterPath iconPath(IconShape shape) {
    QPainterPath path;
    switch (shape) {
        case IconShape::play:
            path.moveTo(6, 3);
            path.lineTo(20, 12);
            path.lineTo(6, 21);
            path.closeSubpath();
            break;
        case IconShape::stop:
            path.addRect(6, 6, 12, 12);
            break;
        case IconShape::more:
            for (double x : {5.0, 12.0, 19.0}) path.addEllipse(QPointF(x, 12), 1, 1);
            break;
        case IconShape::external:
            // An open box whose top-right corner an arrow leaves.
            path.moveTo(13, 5);
            path.lineTo(6, 5);
            path.quadTo(5, 5, 5, 6);
            path.lineTo(5, 18);
            path.quadTo(5, 19, 6, 19);
            path.lineTo(18, 19);
            path.quadTo(19, 19, 19, 18);
            path.lineTo(19, 11);
            path.moveTo(15, 3);
            path.lineTo(21, 3);
            path.lineTo(21, 9);
            path.moveTo(21, 3);
            path.lineTo(11, 13);
            break;
        case IconShape::trash:
            // A lid with its handle over a tapering bin.
            path.moveTo(4, 6);
            path.lineTo(20, 6);
            path.moveTo(9, 6);
            path.lineTo(9, 4);
            path.lineTo(15, 4);
            path.lineTo(15, 6);
            path.moveTo(6, 6);
            path.lineTo(7, 20);
            path.lineTo(17, 20);
            path.lineTo(18, 6);
            path.moveTo(10, 10);
            path.lineTo(10, 16);
            path.moveTo(14, 10);
            path.lineTo(14, 16);
            break;
        case IconShape::plus:
            path.moveTo(12, 5);
            path.lineTo(12, 19);
            path.moveTo(5, 12);
            path.lineTo(19, 12);
            break;
    }
    return path;
}

}  // namespace

QIcon strokeIcon(IconShape shape, const QColor& color, int px) {
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(px, px) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(px / 24.0, px / 24.0);
    painter.setPen(QPen(color, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(iconPath(shape));
    painter.end();
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

LogoMark::LogoMark(const Theme& theme, int px, QWidget* parent) : QWidget(parent), theme_(theme) {
    setFixedSize(px, px);
    setFocusPolicy(Qt::NoFocus);
    connect(&theme, &Theme::changed, this, qOverload<>(&QWidget::update));
}

void LogoMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(width() / 32.0, height() / 32.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme_.palette().logoBlock);
    painter.drawRoundedRect(QRectF(3, 3, 26, 26), 5, 5);
    // A quarter disc from straight up to straight right.
    QPainterPath wedge;
    wedge.moveTo(16, 16);
    wedge.arcTo(QRectF(6, 6, 20, 20), 90, -90);
    wedge.closeSubpath();
    painter.setBrush(theme_.palette().logoWedge);
    painter.drawPath(wedge);
}

}  // namespace orvanta::ui
