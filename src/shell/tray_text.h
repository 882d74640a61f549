#pragma once

// What the tray says: the toggle item's text and the icon's tooltip for the current timer.

#include <cstdint>
#include <optional>

#include <QString>

#include "desktop/shell_records.h"

namespace orvanta::shell {

inline constexpr qsizetype kTooltipLimit = 120;  // code points

struct TrayTexts {
    QString toggle;
    QString tooltip;

    friend bool operator==(const TrayTexts&, const TrayTexts&) = default;
};

// Milliseconds a timer has run at `nowMs`; 0 while the clock is behind its start.
int64_t elapsedMs(const desktop::Timer& timer, int64_t nowMs);

// Hours without leading zeros or upper limit, ":", two-digit minutes: "0:07", "27:59".
QString elapsedText(int64_t elapsedMs);

TrayTexts trayTexts(const std::optional<desktop::Timer>& timer, const desktop::Labels& labels,
                    int64_t nowMs);

}  // namespace orvanta::shell
