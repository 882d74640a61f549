#pragma once

// Validators of the value types that columns and records use. Each answers whether a text or
// JSON value is of the type; texts are UTF-8, lengths are counted in UTF-16 code units.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/json.h"

namespace orvanta::contracts {

// Shared length limits.
inline constexpr size_t kNameMaxLength = 250;
inline constexpr size_t kDescriptionMaxLength = 3000;
inline constexpr size_t kNoteMaxLength = 10000;

// Largest magnitude of an "integer": what a 64-bit float holds exactly.
inline constexpr int64_t kMaxSafeInteger = (int64_t{1} << 53) - 1;

// UTF-16 code units of a UTF-8 text (what QString::size() would give).
size_t utf16Length(std::string_view text);

// The longest prefix of at most `units` UTF-16 code units that ends on a character boundary.
std::string truncateUtf16(std::string_view text, size_t units);

// Any UUID: version 1-8 with variant 8, 9, a or b, or the nil and max UUIDs; either case.
bool isUuid(std::string_view text);
// A version-7 UUID (variant 8, 9, a or b).
bool isUuidV7(std::string_view text);
// The date-time grammar of rows and mutations (see datetime.h).
bool isDateTimeText(std::string_view text);
// 1 to 20 decimal digits.
bool isTxid(std::string_view text);
// A name: 1 to 250 code units after trimming white space at both ends.
bool isName(std::string_view text);
bool isCurrency(std::string_view text);
bool isColour(std::string_view text);
bool isTimeZoneName(std::string_view text);
bool isSlug(std::string_view text);
// An object whose values are all HLC strings.
bool isHlcMap(JsonView value);
// An integer value within the exactly representable range (a double with no fraction counts).
bool isSafeInteger(JsonView value);
// A JSON value: finite numbers only (the parser and builders already guarantee this).
bool isJsonValue(JsonView value);

// Compares two txids as non-negative integers, digit by digit, without converting them.
// Both must be txids (isTxid).
int compareTxid(std::string_view a, std::string_view b);

}  // namespace orvanta::contracts
