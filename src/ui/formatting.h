#pragma once

// The small formatters the views share: durations and times of day.

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <cstdint>

namespace orvanta::ui {

enum class DurationFormat { hoursMinutes, hoursMinutesSeconds, decimal };

// Whole seconds as "h:mm", "h:mm:ss" (hours unpadded, unlimited) or decimal hours with two
// decimals ("1.50"). Throws std::range_error "seconds" for negative or non-finite input.
QString formatDuration(double seconds, DurationFormat format = DurationFormat::hoursMinutes);

// The hour and two-digit minute of an instant, as the locale writes a time of day ("3:07 PM",
// "15:07"), in the zone named by its IANA id.
QString formatTimeOfDay(int64_t ms, const QLocale& locale, const QByteArray& ianaZone);
// The same in the default locale and the local time zone.
QString formatTimeOfDay(int64_t ms);

}  // namespace orvanta::ui
