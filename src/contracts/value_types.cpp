/*
 * Answers yes or no to whether a text or JSON value has the form of a given type, reading UTF-8
 * bytes in place and keeping no state between calls. Tests of length or shape run before
 * characters are read by index, so that order must stay. Names are trimmed by an
 * ECMAScript-compatible scan and then measured in UTF-16 units. Two helpers do more than answer:
 * one cuts a text to a UTF-16 length, the other orders txids held as text.
 */
#include "contracts/value_types.h"

#include <algorithm>
#include <cmath>

#include "contracts/datetime.h"
#include "contracts/hlc.h"

namespace orvanta::contracts {

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// 8-4-4-4-12 hex digits in either case.
bool hasUuidShape(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

bool isVariant(char c) {
    // Setting bit 0x20 folds 'A' to 'a' and leaves '8' (0x38) as it is. It would also turn byte
    // 0x18 into '8', so callers check hasUuidShape first.
    c = static_cast<char>(c | 0x20);
    return c == '8' || c == '9' || c == 'a' || c == 'b';
}

bool isWhiteSpace(std::string_view text, size_t at, size_t& length);

}  // namespace

size_t utf16Length(std::string_view text) {
    size_t units = 0;
    for (unsigned char c : text) {
        // Continuation bytes (10xxxxxx) add nothing. A lead byte of 0xf0 or more starts a
        // four-byte character, a surrogate pair in UTF-16, hence two units.
        if ((c & 0xc0) != 0x80) units += (c >= 0xf0) ? 2 : 1;
    }
    return units;
}

std::string truncateUtf16(std::string_view text, size_t units) {
    size_t counted = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t bytes = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        const size_t width = bytes == 4 ? 2 : 1;
        // Stops before a character that would pass the limit, so a surrogate pair is not split:
        // "a" and a four-byte character cut to 2 units give "a", since 1 + 2 > 2.
        if (counted + width > units) return std::string(text.substr(0, i));
        counted += width;
        i += bytes;
    }
    return std::string(text);
}

bool isUuid(std::string_view text) {
    if (!hasUuidShape(text)) return false;
    // The nil and max UUIDs need tests of their own: their version digit is 0 or f, which the
    // final check refuses.
    if (text == "00000000-0000-0000-0000-000000000000") return true;
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return c == '-' || c == 'f' || c == 'F'; })) {
        return true;
    }
    return text[14] >= '1' && text[14] <= '8' && isVariant(text[19]);
}

bool isUuidV7(std::string_view text) {
    return hasUuidShape(text) && text[14] == '7' && isVariant(text[19]);
}

bool isDateTimeText(std::string_view text) {
    return parseDateTime(text).has_value();
}

bool isTxid(std::string_view text) {
    return !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), isDigit);
}

namespace {

// White space as ECMAScript's String#trim removes it: ASCII space and controls \t-\r, NBSP,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isWhiteSpace(std::string_view text, size_t at, size_t& length) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
        length = 1;
        return true;
    }
    if (c == 0xc2 && at + 1 < text.size() && byte(at + 1) == 0xa0) {
        length = 2;
        return true;
    }
    // Only three-byte sequences remain from here. `length` is set to 3 even when the answer turns
    // out false, so callers may read it only after true.
    if (at + 2 >= text.size()) return false;
    const unsigned char c1 = byte(at + 1), c2 = byte(at + 2);
    length = 3;
    if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return true;  // U+1680
    if (c == 0xe2 && c1 == 0x80 && (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) {
        return true;  // U+2000-U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return true;  // U+205F
    if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return true;  // U+3000
    if (c == 0xef && c1 == 0xbb && c2 == 0xbf) return true;  // U+FEFF
    return false;
}

std::string_view trimmed(std::string_view text) {
    size_t begin = 0, length = 0;
    while (begin < text.size() && isWhiteSpace(text, begin, length)) begin += length;
    size_t end = text.size();
    // Scan forward for the last non-space position; white space is at most 3 bytes long.
    size_t lastEnd = begin;
    // Steps by whole characters, which a backward scan over bytes could not do directly, and moves
    // lastEnd only past non-space. For " a b " begin is 1 and lastEnd stops at 4, giving "a b"
    // with its inner space.
    for (size_t at = begin; at < end;) {
        if (isWhiteSpace(text, at, length)) {
            at += length;
        } else {
            const auto c = static_cast<unsigned char>(text[at]);
            at += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
            // A sequence cut off at the end of the text would step past it; the clamp keeps
            // lastEnd in range.
            lastEnd = std::min(at, end);
        }
    }
    return text.substr(begin, lastEnd - begin);
}

}  // namespace

bool isName(std::string_view text) {
    const size_t length = utf16Length(trimmed(text));
    return length >= 1 && length <= kNameMaxLength;
}

bool isCurrency(std::string_view text) {
    return text.size() == 3 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool isColour(std::string_view text) {
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), isHexDigit);
}

bool isTimeZoneName(std::string_view text) {
    const size_t length = utf16Length(text);
    return length >= 1 && length <= 64;
}

bool isSlug(std::string_view text) {
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c); };
    return text.size() >= 3 && text.size() <= 64 && alnum(text.front()) && alnum(text.back()) &&
           std::all_of(text.begin(), text.end(), [&](char c) { return alnum(c) || c == '-'; });
}

bool isHlcMap(JsonView value) {
    if (!value.isObject()) return false;
    // An empty object passes, as no stamp fails.
    for (uint32_t i = 0; i < value.size(); ++i) {
        JsonView stamp = value.valueAt(i);
        if (!stamp.isString() || !isHlc(stamp.asString())) return false;
    }
    return true;
}

bool isSafeInteger(JsonView value) {
    if (value.isInt()) {
        const int64_t v = value.asInt();
        return v >= -kMaxSafeInteger && v <= kMaxSafeInteger;
    }
    if (value.isDouble()) {
        const double v = value.asDouble();
        // Infinity equals its own truncation but fails the magnitude test, and NaN fails the
        // comparison. 5.0 passes, 5.5 does not.
        return std::trunc(v) == v && std::fabs(v) <= static_cast<double>(kMaxSafeInteger);
    }
    return false;
}

bool isJsonValue(JsonView value) {
    return !value.isAbsent();
}

int compareTxid(std::string_view a, std::string_view b) {
    auto significant = [](std::string_view t) {
        // The last digit stays even when it is zero, so "000" becomes "0" and not an empty text.
        size_t zeros = 0;
        while (zeros + 1 < t.size() && t[zeros] == '0') ++zeros;
        return t.substr(zeros);
    };
    a = significant(a);
    b = significant(b);
    // Without leading zeros the longer number is the larger: "007" against "10" compares lengths 1
    // and 2 and gives -1. At equal lengths, text order is numeric order. Twenty digits may not fit
    // in 64 bits, hence no conversion.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace orvanta::contracts
