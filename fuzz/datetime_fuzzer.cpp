// Parses the input as a date-time and checks that the UTC form of the instant reads back to it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/datetime.h"
#include "contracts/value_types.h"
#include "fuzz_check.h"

using namespace orvanta::contracts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::optional<int64_t> instant = parseDateTime(text);
    FUZZ_CHECK(isDateTimeText(text) == instant.has_value());
    if (instant) {
        const std::string utc = formatUtc(*instant);
        // An offset can carry the instant out of years 0000-9999; the signed six-digit year
        // formatUtc writes for those is outside the date-time grammar.
        const bool signedYear = utc.front() == '+' || utc.front() == '-';
        if (!signedYear) {
            FUZZ_CHECK(utc.size() == 24 && utc.back() == 'Z');
            FUZZ_CHECK(parseDateTime(utc) == instant);
        }
    }

    // The date and clock-time forms are the parts of a date-time.
    if (isCalendarDate(text)) {
        FUZZ_CHECK(parseDateTime(std::string(text) + "T00:00:00Z").has_value());
    }
    if (isClockTime(text)) {
        FUZZ_CHECK(parseDateTime("2024-01-01T" + std::string(text) + ":00Z").has_value());
    }
    return 0;
}
