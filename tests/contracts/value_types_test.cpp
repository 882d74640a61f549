#include <gtest/gtest.h>

#include <string>

#include "contracts/json.h"
#include "contracts/value_types.h"

using namespace orvanta::contracts;

namespace {

struct TextCase {
    std::string text;
    bool valid;
};

// A UUID whose version and variant digits are replaced.
std::string uuidWith(char version, char variant) {
    std::string text = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
    text[14] = version;
    text[19] = variant;
    return text;
}

}  // namespace

TEST(ValueTypes, Utf16LengthCountsSurrogatePairs) {
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("é"), 1u);  // two UTF-8 bytes
    EXPECT_EQ(utf16Length("€"), 1u);  // three UTF-8 bytes
    EXPECT_EQ(utf16Length("😀"), 2u);  // beyond the BMP: a surrogate pair
    EXPECT_EQ(utf16Length("a€😀b"), 5u);
}

TEST(ValueTypes, UuidVersionAndVariantDigits) {
    for (char version = '0'; version <= '9'; ++version) {
        EXPECT_EQ(isUuid(uuidWith(version, '8')), version >= '1' && version <= '8') << version;
    }
    for (char variant : std::string("0123456789abcdefABCDEF")) {
        const bool valid = std::string("89abAB").find(variant) != std::string::npos;
        EXPECT_EQ(isUuid(uuidWith('4', variant)), valid) << variant;
    }
}

TEST(ValueTypes, UuidShapes) {
    const TextCase cases[] = {
        {"00000000-0000-0000-0000-000000000000", true},    // nil
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},    // max
        {"FFFFFFFF-FFFF-ffff-FFFF-FFFFFFFFFFFF", true},    // max, mixed case
        {"ffffffff-ffff-ffff-ffff-fffffffffff0", false},   // not max: version f
        {"0190A1B2-C3D4-7E5F-BA6B-7C8D9E0F1A2B", true},    // upper case
        {"0190a1b2c3d47e5f8a6b7c8d9e0f1a2b", false},       // no dashes
        {"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2", false},    // short
        {"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2bc", false},  // long
        {"0190a1b2-c3d47-e5f-8a6b-7c8d9e0f1a2b", false},   // dash misplaced
        {"0190a1g2-c3d4-7e5f-8a6b-7c8d9e0f1a2b", false},   // not hex
        {"{0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2}", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUuid(c.text), c.valid) << c.text;
}

TEST(ValueTypes, UuidV7NeedsVersionSevenAndVariant) {
    EXPECT_TRUE(isUuidV7(uuidWith('7', '8')));
    EXPECT_TRUE(isUuidV7(uuidWith('7', 'B')));
    EXPECT_FALSE(isUuidV7(uuidWith('4', '8')));
    EXPECT_FALSE(isUuidV7(uuidWith('7', 'c')));
    EXPECT_FALSE(isUuidV7("00000000-0000-0000-0000-000000000000"));
    EXPECT_FALSE(isUuidV7("ffffffff-ffff-ffff-ffff-ffffffffffff"));
}

TEST(ValueTypes, DateTimeText) {
    const TextCase cases[] = {
        {"2024-05-01T10:00:00Z", true},
        {"2024-05-01T10:00:00.123456+05:30", true},
        {"2024-05-01T10:00:00-00:00", true},
        {"2024-02-29T23:59:59Z", true},
        {"2025-02-29T10:00:00Z", false},  // no such day
        {"2024-05-01T10:00Z", false},     // seconds are required
        {"2024-05-01T10:00:00", false},   // zone is required
        {"2024-05-01T10:00:00+0530", false},
        {"2024-05-01 10:00:00Z", false},
        {"2024-05-01T24:00:00Z", false},
        {"2024-05-01T10:00:00.Z", false},
        {"2024-05-01", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isDateTimeText(c.text), c.valid) << c.text;
}

TEST(ValueTypes, Txid) {
    const TextCase cases[] = {
        {"0", true},
        {"12345678901234567890", true},
        {"123456789012345678901", false},
        {"", false},
        {"-1", false},
        {"1a", false},
        {" 1", false},
        {"1.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTxid(c.text), c.valid) << c.text;
}

TEST(ValueTypes, CompareTxidByValue) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"9", "10", -1},
        {"10", "10", 0},
        {"0", "0", 0},
        {"007", "7", 0},
        {"000", "0", 0},
        {"0010", "9", 1},
        {"1", "0", 1},
        // Equal as doubles, different as integers.
        {"99999999999999999998", "99999999999999999999", -1},
        // Beyond the 64-bit unsigned range.
        {"18446744073709551616", "18446744073709551615", 1},
        {"99999999999999999999", "100", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareTxid(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(compareTxid(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(ValueTypes, NameIsTrimmedThenCounted) {
    const std::string a250(250, 'a');
    const TextCase cases[] = {
        {"Acme", true},
        {"Acme Corp", true},  // inner white space stays
        {"", false},
        {"   ", false},
        {" \t\n\r ", false},
        {"\xc2\xa0\xe3\x80\x80", false},  // NBSP and ideographic space only
        {a250, true},
        {std::string(251, 'a'), false},
        {"  " + a250 + " \t", true},
        {"\xef\xbb\xbf" + a250 + "\xe2\x80\xa8", true},  // BOM and line separator trimmed
        {std::string(300, ' ') + "x", true},
        {"\xc2\x85", true},  // NEL is not white space to a trimmed name
    };
    for (const auto& c : cases) EXPECT_EQ(isName(c.text), c.valid) << c.text;

    // Characters beyond the BMP count twice.
    std::string emoji;
    for (int i = 0; i < 125; ++i) emoji += "😀";
    EXPECT_TRUE(isName(emoji));
    EXPECT_FALSE(isName(emoji + "a"));
}

TEST(ValueTypes, CodesAndNames) {
    struct Case {
        bool (*check)(std::string_view);
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {isCurrency, "EUR", true},
        {isCurrency, "eur", false},
        {isCurrency, "EU", false},
        {isCurrency, "EURO", false},
        {isCurrency, "E1R", false},
        {isColour, "#A0b1C2", true},
        {isColour, "#abc", false},
        {isColour, "A0b1C2", false},
        {isColour, "#A0b1CG", false},
        {isColour, "#A0b1C2F", false},
        {isSlug, "ab", false},
        {isSlug, "a-b", true},
        {isSlug, "-ab", false},
        {isSlug, "ab-", false},
        {isSlug, "Ab-c", false},
        {isSlug, "a_b", false},
        {isSlug, "a--b", true},
        {isSlug, "0a9", true},
        {isSlug, std::string(64, 'a'), true},
        {isSlug, std::string(65, 'a'), false},
        {isTimeZoneName, "Europe/Berlin", true},
        {isTimeZoneName, "", false},
        {isTimeZoneName, std::string(64, 'z'), true},
        {isTimeZoneName, std::string(65, 'z'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.valid) << c.text;
}

TEST(ValueTypes, HlcMap) {
    const std::string stamp = "1700000000000:0000:0a1b2c3d";
    const TextCase cases[] = {
        {"{}", true},
        {R"({"*":")" + stamp + R"("})", true},
        {R"({"name":")" + stamp + R"(","note":")" + stamp + R"("})", true},
        {R"({"name":"1700000000000:0000:0A1B2C3D"})", false},
        {R"({"name":1700000000000})", false},
        {R"({"name":null})", false},
        {R"([")" + stamp + R"("])", false},
        {R"(")" + stamp + R"(")", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isHlcMap(parseJson(c.text)), c.valid) << c.text;
}

TEST(ValueTypes, SafeInteger) {
    struct Case {
        Json value;
        bool valid;
    };
    const Case cases[] = {
        {Json(0), true},
        {Json(kMaxSafeInteger), true},
        {Json(-kMaxSafeInteger), true},
        {Json(kMaxSafeInteger + 1), false},
        {Json(-kMaxSafeInteger - 1), false},
        {Json(3.0), true},
        {Json(3.5), false},
        {Json(9007199254740992.0), false},
        {Json::string("1"), false},
        {Json(true), false},
        {Json(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSafeInteger(c.value), c.valid) << toJsonText(c.value);
}
