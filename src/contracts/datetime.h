#pragma once

// Strict ISO 8601 date-times as rows and mutations carry them:
//   YYYY-MM-DD "T" hh:mm:ss [.fraction] ("Z" | ±hh:mm)
// The fraction may have any number of digits; it is read to the millisecond (further digits
// are dropped). Times are milliseconds since 1970-01-01T00:00:00Z.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::contracts {

// The instant of a date-time, or nothing when the text does not follow the grammar or names no
// real calendar date or clock time.
std::optional<int64_t> parseDateTime(std::string_view text);

// "YYYY-MM-DDThh:mm:ss.mmmZ" in UTC. Years outside 0000-9999 are written with a sign and six
// digits, as ECMAScript's Date#toISOString writes them.
std::string formatUtc(int64_t ms);

// "YYYY-MM-DD", a real calendar date.
bool isCalendarDate(std::string_view text);

// "HH:MM" from 00:00 to 23:59.
bool isClockTime(std::string_view text);

}  // namespace orvanta::contracts
