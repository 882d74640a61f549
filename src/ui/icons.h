#pragma once

// The icons, stroked on a 24-unit grid, and the logo, on a 32-unit grid, drawn at any size.

#include <QIcon>
#include <QWidget>

#include "ui/style.h"

namespace orvanta::ui {

enum class IconShape { play, stop, more, external, trash, plus };

// Strokes 1.9 units wide with round caps and joins, no fill, in `color`.
QIcon strokeIcon(IconShape shape, const QColor& color, int px = 16);

// The logo at `px` square, in the palette's logo colours. Decorative: no focus, no name.
class LogoMark : public QWidget {
public:
    LogoMark(const Theme& theme, int px, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Theme& theme_;
};

}  // namespace orvanta::ui
