#include "shell/tray_images.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace orvanta::shell {

namespace {

constexpr int kSize = 32;
constexpr int kMargin = 3;
constexpr qreal kCornerRadius = 6;
constexpr qreal kDiscRadius = 10;
const QColor kDark(0x1F, 0x21, 0x24);
const QColor kAmber(0xFF, 0xC5, 0x31);

enum class Disc { quarter, full };

QIcon paintImage(Disc disc) {
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDark);
    painter.drawRoundedRect(QRectF(kMargin, kMargin, kSize - 2 * kMargin, kSize - 2 * kMargin),
                            kCornerRadius, kCornerRadius);
    painter.setBrush(kAmber);
    const QRectF discBounds(kSize / 2.0 - kDiscRadius, kSize / 2.0 - kDiscRadius, 2 * kDiscRadius,
                            2 * kDiscRadius);
    if (disc == Disc::full) {
        painter.drawEllipse(discBounds);
    } else {
        // From three o'clock counter-clockwise to twelve (angles in 1/16 degree).
        painter.drawPie(discBounds, 0, 90 * 16);
    }
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace

TrayImages paintTrayImages() {
    return {paintImage(Disc::quarter), paintImage(Disc::full)};
}

}  // namespace orvanta::shell
