#pragma once

// The visual vocabulary every view shares: colour roles in light and dark, fonts, text sizes and
// the style sheet that maps them onto widgets. Views pick a look by dynamic properties
// ("variant" of a button, "size" and "tone" of a text) instead of styling themselves.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

class QWidget;

namespace orvanta::ui {

struct Palette {
    QColor bg, surface, text, subtle, line, chip, accent, accentText, link, focus, danger;
    QColor logoBlock, logoWedge;

    static Palette light();
    static Palette dark();
};

// Follows the system's dark preference, as told by the shell; views repaint on `changed`.
class Theme : public QObject {
    Q_OBJECT
public:
    explicit Theme(bool dark = false, QObject* parent = nullptr);
    bool dark() const { return dark_; }
    const Palette& palette() const { return palette_; }
    void setDark(bool dark);
    // Styles `root` and everything in it with the current palette, now and on every change.
    void apply(QWidget* root);

signals:
    void changed();

private:
    bool dark_;
    Palette palette_;
};

enum class TextSize { xs, sm, base, lg };

// Registers the Plex fonts found in the assets folder; the system's fonts stand in (with one log
// line) for any that is missing. Safe to call more than once.
void loadFonts();
// The user-interface family, or the system's when Plex is not there.
QString sansFamily();
// The figures' family, likewise.
QString monoFamily();

// Marks a label's text size, weight and colour for the style sheet.
void setTextStyle(QWidget* widget, TextSize size, const char* tone = "text", bool semibold = false);
// Marks a figure (times, durations) for the monospace face at `size`.
void setFigureStyle(QWidget* widget, TextSize size);
// "primary", "secondary", "ghost", "dark", "link" or "icon".
void setButtonVariant(QWidget* button, const char* variant);
// Re-reads the dynamic properties a style sheet selects on after one of them changed.
void restyle(QWidget* widget);

// The style sheet of a palette; public for the tests that check it against the roles.
QString styleSheet(const Palette& palette);

}  // namespace orvanta::ui
