#pragma once

// The keyboard focus outline: 2 pixels in the focus colour, 2 pixels away from the control. Drawn
// over the window, since a style sheet cannot draw outside a widget; shown only when the focus
// came from the keyboard.

#include <QPointer>
#include <QWidget>

namespace orvanta::ui {

class Theme;

class FocusRing : public QWidget {
public:
    FocusRing(const Theme& theme, QWidget* window);
    ~FocusRing() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(QWidget* target);
    void place();

    const Theme& theme_;
    QPointer<QWidget> target_;
};

}  // namespace orvanta::ui
