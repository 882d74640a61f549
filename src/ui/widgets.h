#pragma once

// Small widgets the views are built from: labels in a text style, text cut with an ellipsis,
// ticking figures that repaint without asking for a new layout, buttons that fade when disabled.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "ui/style.h"

class QLayout;

namespace orvanta::ui {

QLabel* makeLabel(const QString& text, TextSize size, const char* tone = "text",
                  bool semibold = false, QWidget* parent = nullptr);

// The logo at 28 pixels beside a large semibold title: the head of the signed-out view and the
// idle dialog.
QLayout* headingRow(const Theme& theme, const QString& title);

// A one-line text cut with an ellipsis when it does not fit; the full text is its tooltip.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

// A figure that changes in place every second (elapsed time, totals). Its size is that of
// `widest`, so a new value only repaints; only a longer text than that asks for a new layout.
class FigureText : public QWidget {
public:
    FigureText(TextSize size, const QString& widest, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString widest_;
};

// Disabled buttons are 60 % opaque with a not-allowed pointer.
class Button : public QPushButton {
public:
    Button(const QString& text, const char* variant, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
};

// A drop-down in the field style; it draws its own chevron, since a styled combo box draws none.
class Dropdown : public QComboBox {
public:
    explicit Dropdown(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Tells assistive technology that `widget` (a failure, a warning) needs attention now.
void announceAlert(QWidget* widget);

}  // namespace orvanta::ui
