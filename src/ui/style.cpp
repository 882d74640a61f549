#include "ui/style.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QPalette>
#include <QStyle>
#include <QWidget>

#include "ui/ui_log.h"

namespace orvanta::ui {

Palette Palette::light() {
    return {.bg = QColor("#efede8"),
            .surface = QColor("#ffffff"),
            .text = QColor("#1f2124"),
            .subtle = QColor("#5f6166"),
            .line = QColor("#dcd9d2"),
            .chip = QColor("#f6eccb"),
            .accent = QColor("#ffc531"),
            .accentText = QColor("#1f2124"),
            .link = QColor("#1f2124"),
            .focus = QColor("#1f2124"),
            .danger = QColor("#b42318"),
            .logoBlock = QColor("#1f2124"),
            .logoWedge = QColor("#ffc531")};
}

Palette Palette::dark() {
    return {.bg = QColor("#141517"),
            .surface = QColor("#1e2023"),
            .text = QColor("#eceae4"),
            .subtle = QColor("#a3a19b"),
            .line = QColor("#2d2f33"),
            .chip = QColor("#2b2718"),
            .accent = QColor("#ffc531"),
            .accentText = QColor("#141517"),
            .link = QColor("#ffd466"),
            .focus = QColor("#ffc531"),
            .danger = QColor("#f87171"),
            .logoBlock = QColor("#ffc531"),
            .logoWedge = QColor("#141517")};
}

Theme::Theme(bool dark, QObject* parent)
    : QObject(parent), dark_(dark), palette_(dark ? Palette::dark() : Palette::light()) {}

void Theme::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    palette_ = dark ? Palette::dark() : Palette::light();
    emit changed();
}

namespace {

// What the style sheet cannot say: the placeholder's colour and the colours the base style
// paints with (drop-down arrows, list views).
QPalette widgetPalette(const Palette& p) {
    QPalette palette;
    palette.setColor(QPalette::Window, p.bg);
    palette.setColor(QPalette::WindowText, p.text);
    palette.setColor(QPalette::Base, p.surface);
    palette.setColor(QPalette::Text, p.text);
    palette.setColor(QPalette::Button, p.surface);
    palette.setColor(QPalette::ButtonText, p.text);
    palette.setColor(QPalette::PlaceholderText, p.subtle);
    palette.setColor(QPalette::Highlight, p.accent);
    palette.setColor(QPalette::HighlightedText, p.accentText);
    palette.setColor(QPalette::ToolTipBase, p.surface);
    palette.setColor(QPalette::ToolTipText, p.text);
    return palette;
}

}  // namespace

void Theme::apply(QWidget* root) {
    auto restyleRoot = [this, root] {
        root->setPalette(widgetPalette(palette_));
        root->setStyleSheet(styleSheet(palette_));
    };
    restyleRoot();
    connect(this, &Theme::changed, root, restyleRoot);
}

namespace {

constexpr const char* kSans = "IBM Plex Sans";
constexpr const char* kMono = "IBM Plex Mono";
constexpr const char* kFontFiles[] = {"IBMPlexSans_400Regular.ttf", "IBMPlexSans_500Medium.ttf",
                                      "IBMPlexSans_600SemiBold.ttf", "IBMPlexMono_500Medium.ttf"};

// The fonts lie beside the program once installed. A development build also reads them from the
// source tree's assets, where set-up fetches them; a release reads no folder of the machine it
// was built on.
QStringList fontFolders() {
    return {
#ifdef ORVANTA_FONTS_DIR
        QStringLiteral(ORVANTA_FONTS_DIR),
#endif
        QCoreApplication::applicationDirPath() + "/fonts"};
}

bool loadFont(const QString& file) {
    for (const QString& folder : fontFolders()) {
        const QString path = QDir(folder).filePath(file);
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0) return true;
    }
    return false;
}

}  // namespace

void loadFonts() {
    static const bool loaded = [] {
        QStringList missing;
        for (const char* file : kFontFiles) {
            if (!loadFont(QString::fromLatin1(file))) missing << QString::fromLatin1(file);
        }
        if (!missing.isEmpty()) {
            qCInfo(lcUi) << "fonts missing, the system's stand in:" << missing.join(", ");
        }
        return true;
    }();
    Q_UNUSED(loaded);
}

QString sansFamily() {
    return QFontDatabase::hasFamily(kSans)
               ? QString::fromLatin1(kSans)
               : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString monoFamily() {
    return QFontDatabase::hasFamily(kMono)
               ? QString::fromLatin1(kMono)
               : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

namespace {

const char* sizeName(TextSize size) {
    switch (size) {
        case TextSize::xs:
            return "xs";
        case TextSize::sm:
            return "sm";
        case TextSize::base:
            return "base";
        case TextSize::lg:
            return "lg";
    }
    return "base";
}

// CSS brightness(): every channel scaled.
QColor brightness(const QColor& color, double factor) {
    auto scale = [factor](int channel) { return std::min(255, int(channel * factor + 0.5)); };
    return QColor(scale(color.red()), scale(color.green()), scale(color.blue()));
}

}  // namespace

void setTextStyle(QWidget* widget, TextSize size, const char* tone, bool semibold) {
    widget->setProperty("textSize", sizeName(size));
    widget->setProperty("tone", tone);
    widget->setProperty("semibold", semibold);
}

void setFigureStyle(QWidget* widget, TextSize size) {
    widget->setProperty("figure", sizeName(size));
}

void setButtonVariant(QWidget* button, const char* variant) {
    button->setProperty("variant", variant);
}

void restyle(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QString styleSheet(const Palette& p) {
    const auto c = [](const QColor& color) { return color.name(); };
    QString sheet = QStringLiteral(R"(
* { font-family: "%sans"; font-size: 16px; outline: none; }
QWidget#orvantaRoot, QWidget[surface="bg"] { background: %bg; color: %text; }
QLabel { color: %text; background: transparent; }
QLabel[textSize="xs"] { font-size: 12px; }
QLabel[textSize="sm"] { font-size: 14px; }
QLabel[textSize="lg"] { font-size: 20px; }
QLabel[tone="subtle"] { color: %subtle; }
QLabel[tone="danger"] { color: %danger; }
QLabel[semibold="true"] { font-weight: 600; }
QWidget[figure="xs"] { font-family: "%mono"; font-size: 12px; font-weight: 500; color: %subtle; }
QWidget[figure="sm"] { font-family: "%mono"; font-size: 14px; font-weight: 500; color: %text; }
QWidget[figure="lg"] { font-family: "%mono"; font-size: 20px; font-weight: 500; color: %text; }
QFrame[panel="true"] { background: %surface; border: 1px solid %line; border-radius: 12px; }
QFrame[banner="true"] { background: %chip; border-radius: 10px; }
QFrame[menu="true"] { background: %surface; border: 1px solid %line; border-radius: 12px; }
QFrame[divider="true"] { background: %line; border: none; }
QLabel[chip="true"] { background: %chip; border-radius: 10px; padding: 2px 8px;
                      font-size: 12px; font-weight: 600; }
QPushButton { min-height: 40px; border-radius: 10px; padding: 0px 16px; font-size: 14px;
              font-weight: 600; border: 1px solid %text; background: %surface; color: %text; }
QPushButton:hover { background: %chip; }
QPushButton[variant="primary"] { background: %accent; color: %accentText; border: none; }
QPushButton[variant="primary"]:hover { background: %accentHover; }
QPushButton[variant="ghost"] { background: transparent; border: none; }
QPushButton[variant="ghost"]:hover { background: %chip; }
QPushButton[variant="dark"] { background: %text; color: %bg; border: 1px solid %text; }
QPushButton[variant="dark"]:hover { background: %darkHover; border-color: %darkHover; }
QPushButton[variant="link"] { background: transparent; border: none; color: %link; }
QPushButton[variant="icon"] { background: transparent; border: none; padding: 0px; }
QPushButton[square="32"] { min-width: 32px; max-width: 32px; min-height: 32px; max-height: 32px; }
QPushButton[square="36"] { min-width: 36px; max-width: 36px; min-height: 36px; max-height: 36px; }
QPushButton[variant="icon"]:hover { background: %chip; }
QPushButton[variant="menuItem"] { background: transparent; border: none; text-align: left;
                                  padding: 8px; min-height: 0px; font-weight: 400; }
QPushButton[variant="menuItem"]:hover { background: %chip; }
QPushButton[variant="inline"] { background: transparent; border: none; padding: 0px;
                                min-height: 0px; text-decoration: underline; }
QLineEdit, QComboBox, QDateTimeEdit { min-height: 22px; border-radius: 10px;
                       border: 1px solid %line; background: %surface; padding: 8px 12px;
                       font-size: 14px; color: %text; selection-background-color: %accent;
                       selection-color: %accentText; }
QLineEdit:disabled, QComboBox:disabled, QDateTimeEdit:disabled, QListWidget:disabled,
QCheckBox:disabled { color: %subtle; }
QDateTimeEdit::drop-down { border: none; width: 24px; }
QDateTimeEdit::down-arrow { image: none; }
QCalendarWidget QWidget { background: %surface; color: %text; }
QCheckBox { font-size: 14px; color: %text; spacing: 8px; }
QListWidget { border-radius: 10px; border: 1px solid %line; background: %surface;
              font-size: 14px; color: %text; padding: 4px; }
QListWidget::item { padding: 2px 4px; }
QListView#history { background: transparent; border: none; }
QLineEdit[borderless="true"] { border: 1px solid transparent; background: transparent; }
QComboBox { padding-right: 32px; }
QComboBox[semibold="true"] { font-weight: 600; }
QComboBox::drop-down { border: none; width: 32px; }
QComboBox::down-arrow { image: none; }
QComboBox QAbstractItemView { background: %surface; color: %text; border: 1px solid %line;
                              selection-background-color: %chip; selection-color: %text; }
QScrollArea { background: transparent; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; }
QScrollBar::handle:vertical { background: %line; border-radius: 4px; min-height: 32px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QToolTip { background: %surface; color: %text; border: 1px solid %line; }
)");
    const std::pair<const char*, QString> roles[] = {
        {"%accentHover", c(brightness(p.accent, 0.95))},
        {"%darkHover", c(brightness(p.text, 1.10))},
        {"%accentText", c(p.accentText)},
        {"%accent", c(p.accent)},
        {"%surface", c(p.surface)},
        {"%subtle", c(p.subtle)},
        {"%danger", c(p.danger)},
        {"%text", c(p.text)},
        {"%line", c(p.line)},
        {"%chip", c(p.chip)},
        {"%link", c(p.link)},
        {"%sans", sansFamily()},
        {"%mono", monoFamily()},
        {"%bg", c(p.bg)},
    };
    for (const auto& [role, value] : roles) sheet.replace(QLatin1String(role), value);
    return sheet;
}

}  // namespace orvanta::ui
