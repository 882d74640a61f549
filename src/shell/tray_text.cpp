#include "shell/tray_text.h"

#include <limits>

#include <QList>

#include "shell/config.h"

namespace orvanta::shell {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The timer's fields are any 64-bit values the UI layer sends; the sum must not overflow.
int64_t saturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > kMax - b) return kMax;
    if (b < 0 && a < kMin - b) return kMin;
    return a + b;
}

int64_t saturatingSubtract(int64_t a, int64_t b) {
    if (b < 0 && a > kMax + b) return kMax;
    if (b > 0 && a < kMin + b) return kMin;
    return a - b;
}

const QString kSeparator = QStringLiteral(" \u00B7 ");

QString limitedToCodePoints(const QString& text, qsizetype limit) {
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.size() <= limit) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), limit - 1) +
           QChar(0x2026);
}

}  // namespace

int64_t elapsedMs(const desktop::Timer& timer, int64_t nowMs) {
    const int64_t elapsed = saturatingSubtract(saturatingAdd(nowMs, timer.offsetMs), timer.startMs);
    return elapsed < 1 ? 0 : elapsed;
}

QString elapsedText(int64_t elapsedMs) {
    const int64_t hours = elapsedMs / 3'600'000;
    const int64_t minutes = (elapsedMs / 60'000) % 60;
    return QString::number(hours) + u':' + QString::number(minutes).rightJustified(2, u'0');
}

TrayTexts trayTexts(const std::optional<desktop::Timer>& timer, const desktop::Labels& labels,
                    int64_t nowMs) {
    if (!timer) return {labels.start, config::kProductName};
    const QString elapsed = elapsedText(elapsedMs(*timer, nowMs));
    const QString description = timer->description.trimmed();
    const QString tooltip = config::kProductName + kSeparator + elapsed + kSeparator +
                            (description.isEmpty() ? labels.noDescription : description);
    return {labels.stop + QStringLiteral(" (") + elapsed + u')',
            limitedToCodePoints(tooltip, kTooltipLimit)};
}

}  // namespace orvanta::shell
