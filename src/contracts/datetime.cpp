/*
 * Turns date-time text into milliseconds since 1970 and back by integer arithmetic alone, without
 * the C library's calendar. Parsing reads the date and time at fixed positions, then walks a
 * cursor through the fraction and the offset, and fails unless the cursor stops exactly at the end
 * of the text. Formatting splits the milliseconds into whole days and a rest, then undoes the same
 * day count.
 */
#include "contracts/datetime.h"

#include <cstdio>

namespace orvanta::contracts {

namespace {

// Takes ASCII digits only, so a sign or a space fails, as does text that ends too early; `out` is
// written only on success.
bool digits(std::string_view text, size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

bool isLeapYear(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day is the last day of its year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day within the March-based year. For 1970-01-01 the year is 1969 and the month term 10, so
    // 1532 / 5 = 306; era 4 and yoe 369 then give doe 135080, and 4 * 146097 + 135080 - 719468 =
    // 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil: day 0 gives era 4, yoe 369, doy 306 and mp 10, hence 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool parseDate(std::string_view text, int& y, int& m, int& d) {
    // Looks at the first ten characters only; what follows them is for the caller to judge.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
    if (!digits(text, 0, 4, y) || !digits(text, 5, 2, m) || !digits(text, 8, 2, d)) return false;
    return m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

}  // namespace

std::optional<int64_t> parseDateTime(std::string_view text) {
    int year, month, day, hour, minute, second;
    if (!parseDate(text, year, month, day)) return std::nullopt;
    if (text.size() < 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    if (!digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) ||
        !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    size_t at = 19;
    int millis = 0;
    if (text[at] == '.') {
        size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (at - first < 3) millis = millis * 10 + (text[at] - '0');
            ++at;
        }
        if (at == first) return std::nullopt;
        // Pads a short fraction to milliseconds: ".5" was read as 5 and becomes 500, while
        // ".123456" stopped at 123.
        for (size_t read = at - first; read < 3; ++read) millis *= 10;
    }

    int offsetMinutes = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh, om;
        if (at + 6 > text.size() || text[at + 3] != ':' || !digits(text, at + 1, 2, oh) ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offsetMinutes = (text[at] == '-' ? -1 : 1) * (oh * 60 + om);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;

    const int64_t days = daysFromCivil(year, month, day);
    // Local time less its offset is UTC: 01:30+02:00 lands on 23:30 of the day before.
    const int64_t seconds =
        days * 86400 + hour * 3600 + minute * 60 + second - int64_t{offsetMinutes} * 60;
    return seconds * 1000 + millis;
}

std::string formatUtc(int64_t ms) {
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    // Division rounds towards zero, so times before 1970 need a step down: -1 ms becomes rest
    // 86399999 on day -1, which is 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    int64_t year;
    int month, day;
    civilFromDays(days, year, month, day);
    const int hour = static_cast<int>(rest / 3600000);
    const int minute = static_cast<int>(rest / 60000 % 60);
    const int second = static_cast<int>(rest / 1000 % 60);
    const int millis = static_cast<int>(rest % 1000);
    char buffer[96];  // room for any int64 year, so the formatter can never truncate
    if (year >= 0 && year <= 9999) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                      static_cast<int>(year), month, day, hour, minute, second, millis);
    } else {
        std::snprintf(buffer, sizeof buffer, "%c%06lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                      year < 0 ? '-' : '+', static_cast<long long>(year < 0 ? -year : year), month,
                      day, hour, minute, second, millis);
    }
    return buffer;
}

bool isCalendarDate(std::string_view text) {
    int y, m, d;
    return text.size() == 10 && parseDate(text, y, m, d);
}

bool isClockTime(std::string_view text) {
    int h, m;
    return text.size() == 5 && text[2] == ':' && digits(text, 0, 2, h) && digits(text, 3, 2, m) &&
           h <= 23 && m <= 59;
}

}  // namespace orvanta::contracts
