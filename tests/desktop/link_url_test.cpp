#include <gtest/gtest.h>

#include <string_view>

#include "desktop/link_url.h"
#include "desktop/url.h"
#include "support/qt_printers.h"

namespace orvanta::desktop {
namespace {

using namespace std::string_view_literals;

const QString kCode = QStringLiteral("0123456789abcdef").repeated(4);

// "{code}" in the tables' texts stands for kCode. (QString::fromUtf16 would drop a leading
// byte order mark, which some texts carry on purpose.)
QString withCode(std::u16string_view text) {
    return QStringView(text.data(), static_cast<qsizetype>(text.size()))
        .toString()
        .replace(QStringLiteral("{code}"), kCode);
}

// What the URL standard makes of a text, as a conforming parser (Node's URL) gave it: the
// protocol without its ":", the hostname and the port ("" for none), the pathname and the first
// `code` of the search parameters (nullptr for none).
struct UrlParts {
    const char16_t* scheme;
    const char16_t* host;
    const char16_t* port;
    const char16_t* path;
    const char16_t* code;
};

struct UrlCase {
    const char* name;
    std::u16string_view url;
    std::optional<UrlParts> parts;  // nothing when the text is no URL
    // The link rule on those parts: scheme "orvanta"; the host with its port ("link:80"), or the
    // path when that is empty, is "link" between slashes; the code is 64 lower-case hex digits.
    bool isLink;
};

void PrintTo(const UrlCase& c, std::ostream* out) {
    *out << c.name;
}

// Where a hand-made parser may part from the standard: ports, user information, case,
// percent-encoding, byte order marks, backslashes, tabs and newlines, spaces, empty hosts, dot
// segments, fragments and the query's form decoding.
const UrlCase kUrlCases[] = {
    {"host_link", u"orvanta://link?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"host_link_trailing_slash", u"orvanta://link/?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"/", u"{code}"}, true},
    {"host_link_two_trailing_slashes", u"orvanta://link//?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"//", u"{code}"}, true},
    {"path_below_host_link", u"orvanta://link/more?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"/more", u"{code}"}, true},
    {"dot_path_below_host_link", u"orvanta://link/.?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"/", u"{code}"}, true},
    {"empty_host_path_link", u"orvanta:///link/?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/link/", u"{code}"}, true},
    {"empty_host_path_link_without_slash", u"orvanta:///link?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/link", u"{code}"}, true},
    {"empty_host_path_link_in_double_slashes", u"orvanta:////link//?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"//link//", u"{code}"}, true},
    {"empty_host_path_below_link", u"orvanta:///link/more?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/link/more", u"{code}"}, false},
    {"empty_host_no_path", u"orvanta://?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"", u"{code}"}, false},
    {"opaque_path_link", u"orvanta:link?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"link", u"{code}"}, true},
    {"opaque_path_link_slash", u"orvanta:link/?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"link/", u"{code}"}, true},
    {"absolute_path_link", u"orvanta:/link?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/link", u"{code}"}, true},
    {"no_path", u"orvanta:?code={code}"sv, UrlParts{u"orvanta", u"", u"", u"", u"{code}"}, false},
    {"scheme_only", u"orvanta:"sv, UrlParts{u"orvanta", u"", u"", u"", nullptr}, false},
    {"scheme_in_capitals", u"ORVANTA://link?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"scheme_in_mixed_case", u"OrVaNtA://link?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"host_in_capitals", u"orvanta://LINK?code={code}"sv,
     UrlParts{u"orvanta", u"LINK", u"", u"", u"{code}"}, false},
    {"path_in_capitals", u"orvanta:///Link?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/Link", u"{code}"}, false},
    {"host_links", u"orvanta://links?code={code}"sv,
     UrlParts{u"orvanta", u"links", u"", u"", u"{code}"}, false},
    {"host_with_dot", u"orvanta://link.?code={code}"sv,
     UrlParts{u"orvanta", u"link.", u"", u"", u"{code}"}, false},
    {"port", u"orvanta://link:80?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"80", u"", u"{code}"}, false},
    {"port_with_leading_zeros", u"orvanta://link:0080?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"80", u"", u"{code}"}, false},
    {"port_zero", u"orvanta://link:0?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"0", u"", u"{code}"}, false},
    {"port_largest", u"orvanta://link:65535/?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"65535", u"/", u"{code}"}, false},
    {"port_too_large", u"orvanta://link:65536?code={code}"sv, std::nullopt, false},
    {"port_not_digits", u"orvanta://link:8a?code={code}"sv, std::nullopt, false},
    {"port_with_plus", u"orvanta://link:+80?code={code}"sv, std::nullopt, false},
    {"empty_port", u"orvanta://link:?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"empty_port_slash", u"orvanta://link:/?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"/", u"{code}"}, true},
    {"empty_host_with_port", u"orvanta://:80/link?code={code}"sv, std::nullopt, false},
    {"user", u"orvanta://me@link?code={code}"sv, UrlParts{u"orvanta", u"link", u"", u"", u"{code}"},
     true},
    {"user_and_password", u"orvanta://me:pw@link?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"empty_user", u"orvanta://@link?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"two_at_signs", u"orvanta://a@b@link?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"user_and_port", u"orvanta://me@link:8080?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"8080", u"", u"{code}"}, false},
    {"user_without_host", u"orvanta://me@/link?code={code}"sv, std::nullopt, false},
    {"user_link_other_host", u"orvanta://link@other?code={code}"sv,
     UrlParts{u"orvanta", u"other", u"", u"", u"{code}"}, false},
    {"percent_encoded_host", u"orvanta://%6Cink?code={code}"sv,
     UrlParts{u"orvanta", u"%6Cink", u"", u"", u"{code}"}, false},
    {"percent_encoded_path", u"orvanta:///%6Cink?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/%6Cink", u"{code}"}, false},
    {"percent_encoded_opaque_path", u"orvanta:%6Cink?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"%6Cink", u"{code}"}, false},
    {"percent_encoded_slash", u"orvanta:///link%2F?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/link%2F", u"{code}"}, false},
    {"non_ascii_host", u"orvanta://l\u00EDnk?code={code}"sv,
     UrlParts{u"orvanta", u"l%C3%ADnk", u"", u"", u"{code}"}, false},
    {"astral_character_in_host", u"orvanta://li\U0001F600nk?code={code}"sv,
     UrlParts{u"orvanta", u"li%F0%9F%98%80nk", u"", u"", u"{code}"}, false},
    {"lone_surrogate_in_host", u"orvanta://li\xD800nk?code={code}"sv,
     UrlParts{u"orvanta", u"li%EF%BF%BDnk", u"", u"", u"{code}"}, false},
    {"byte_order_mark_in_host", u"orvanta://\uFEFFlink?code={code}"sv,
     UrlParts{u"orvanta", u"%EF%BB%BFlink", u"", u"", u"{code}"}, false},
    {"byte_order_mark_in_path", u"orvanta:///\uFEFFlink?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/%EF%BB%BFlink", u"{code}"}, false},
    {"byte_order_mark_in_opaque_path", u"orvanta:\uFEFFlink?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"%EF%BB%BFlink", u"{code}"}, false},
    {"byte_order_mark_before", u"\uFEFForvanta://link?code={code}"sv, std::nullopt, false},
    {"percent_sign_in_host", u"orvanta://li%nk?code={code}"sv,
     UrlParts{u"orvanta", u"li%nk", u"", u"", u"{code}"}, false},
    {"backslashes_after_scheme", u"orvanta:\\\\link?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"\\\\link", u"{code}"}, false},
    {"backslash_after_host", u"orvanta://link\\?code={code}"sv, std::nullopt, false},
    {"backslash_after_path", u"orvanta:///link\\?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/link\\", u"{code}"}, false},
    {"forbidden_host_character", u"orvanta://li<nk?code={code}"sv, std::nullopt, false},
    {"space_inside_host", u"orvanta://li nk?code={code}"sv, std::nullopt, false},
    {"space_after_host", u"orvanta://link ?code={code}"sv, std::nullopt, false},
    {"bracketed_host", u"orvanta://[link]?code={code}"sv, std::nullopt, false},
    {"tab_inside_scheme", u"orv\tanta://link?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"newline_inside_host", u"orvanta://li\nnk?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"carriage_return_inside_code",
     u"orvanta://link?code=0123456789abcdef0123456789abcd\ref0123456789abcdef0123456789abcdef"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"spaces_around", u"  orvanta://link?code={code} \t"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"controls_around", u"\000\037orvanta://link?code={code}\001 "sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"no_break_space_before", u"\u00A0orvanta://link?code={code}"sv, std::nullopt, false},
    {"space_inside_scheme", u"orvanta ://link?code={code}"sv, std::nullopt, false},
    {"dot_segments", u"orvanta:///x/../link/./?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/link/", u"{code}"}, true},
    {"encoded_dot_segments", u"orvanta:///x/%2e%2E/link/%2e/?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/link/", u"{code}"}, true},
    {"dot_dot_above_root", u"orvanta:///../link?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/link", u"{code}"}, true},
    {"dot_dot_after_link", u"orvanta:///link/..?code={code}"sv,
     UrlParts{u"orvanta", u"", u"", u"/", u"{code}"}, false},
    {"fragment_after_query", u"orvanta://link?code={code}#frag"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"empty_fragment", u"orvanta://link?code={code}#"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"code_in_fragment", u"orvanta://link#code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", nullptr}, false},
    {"query_in_fragment", u"orvanta://link#?code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", nullptr}, false},
    {"first_code_counts", u"orvanta://link?code={code}&code=x"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"first_code_is_bad", u"orvanta://link?code=x&code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"x"}, false},
    {"code_without_value_first", u"orvanta://link?code&code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u""}, false},
    {"other_parameters_around", u"orvanta://link?a=1&code={code}&b=2"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"empty_parameters", u"orvanta://link?&&code={code}&"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"no_code", u"orvanta://link?other=1"sv, UrlParts{u"orvanta", u"link", u"", u"", nullptr},
     false},
    {"no_query", u"orvanta://link"sv, UrlParts{u"orvanta", u"link", u"", u"", nullptr}, false},
    {"plus_after_code", u"orvanta://link?code={code}+"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code} "}, false},
    {"plus_before_name", u"orvanta://link?+code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", nullptr}, false},
    {"encoded_space_in_name", u"orvanta://link?code%20={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", nullptr}, false},
    {"encoded_space_before_code", u"orvanta://link?code=%20{code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u" {code}"}, false},
    {"encoded_plus_in_code", u"orvanta://link?code=%2B{code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"+{code}"}, false},
    {"percent_encoded_digit",
     u"orvanta://link?code=%30123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"percent_encoded_name", u"orvanta://link?c%6Fde={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}"}, true},
    {"percent_encoded_equals", u"orvanta://link?code%3D{code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", nullptr}, false},
    {"percent_encoded_ampersand", u"orvanta://link?a=1%26code={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", nullptr}, false},
    {"byte_order_mark_before_code", u"orvanta://link?code=%EF%BB%BF{code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"\uFEFF{code}"}, false},
    {"raw_byte_order_mark_before_code", u"orvanta://link?code=\uFEFF{code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"\uFEFF{code}"}, false},
    {"lone_surrogate_after_code", u"orvanta://link?code={code}\xD800"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}\uFFFD"}, false},
    {"byte_order_mark_before_name", u"orvanta://link?%EF%BB%BFcode={code}"sv,
     UrlParts{u"orvanta", u"link", u"", u"", nullptr}, false},
    {"upper_case_hex_digit",
     u"orvanta://link?code=A123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"sv,
     UrlParts{u"orvanta", u"link", u"", u"",
              u"A123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
     false},
    {"63_digits",
     u"orvanta://link?code=123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"sv,
     UrlParts{u"orvanta", u"link", u"", u"",
              u"123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
     false},
    {"65_digits", u"orvanta://link?code={code}0"sv,
     UrlParts{u"orvanta", u"link", u"", u"", u"{code}0"}, false},
    {"other_non_special_scheme", u"orvantax://link?code={code}"sv,
     UrlParts{u"orvantax", u"link", u"", u"", u"{code}"}, false},
    {"no_scheme", u"link?code={code}"sv, std::nullopt, false},
    {"empty", u""sv, std::nullopt, false},
};

class LinkUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(LinkUrl, IsReadAsTheUrlStandardReadsIt) {
    const UrlCase& c = GetParam();
    const std::optional<ParsedUrl> url = parseNonSpecialUrl(withCode(c.url));
    ASSERT_EQ(url.has_value(), c.parts.has_value());
    if (!url) return;
    EXPECT_EQ(url->scheme, withCode(c.parts->scheme));
    EXPECT_EQ(url->host.value_or(QString()), withCode(c.parts->host));
    EXPECT_EQ(url->port ? QString::number(*url->port) : QString(), withCode(c.parts->port));
    EXPECT_EQ(url->path, withCode(c.parts->path));
    EXPECT_EQ(firstQueryValue(url->query.value_or(QString()), u"code"),
              c.parts->code ? std::optional(withCode(c.parts->code)) : std::nullopt);
}

TEST_P(LinkUrl, GivesTheCodeOnlyForALinkUrl) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(parseLinkCode(withCode(c.url)), c.isLink ? std::optional(kCode) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkUrl, testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The parser leaves special schemes and IPv6 hosts to others; by the standard's reading none of
// these is a link either.
TEST(UnreadUrl, SpecialSchemesAndIpv6HostsGiveNothing) {
    for (const std::u16string_view url : {
             u"https://link?code={code}"sv,
             u"file:///link?code={code}"sv,
             u"orvanta://[::1]/link?code={code}"sv,
         }) {
        EXPECT_EQ(parseNonSpecialUrl(withCode(url)), std::nullopt) << withCode(url).toStdString();
        EXPECT_EQ(parseLinkCode(withCode(url)), std::nullopt) << withCode(url).toStdString();
    }
}

TEST(NonSpecialUrl, SplitsHostPortPathAndQueryAsAWebViewDoes) {
    const std::optional<ParsedUrl> url =
        parseNonSpecialUrl(u"Orvanta://user:pw@Host:0080/a/./b/../c%2e/ d?q=1 2#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "orvanta");
    EXPECT_EQ(url->host, QStringLiteral("Host"));  // opaque hosts keep their case
    EXPECT_EQ(url->port, uint16_t{80});
    EXPECT_EQ(url->path, "/a/c%2e/%20d");
    EXPECT_EQ(url->query, QStringLiteral("q=1%202"));
}

TEST(NonSpecialUrl, TellsAnEmptyHostFromNone) {
    EXPECT_EQ(parseNonSpecialUrl(u"orvanta:///link/")->host, QString(""));
    EXPECT_EQ(parseNonSpecialUrl(u"orvanta:/link")->host, std::nullopt);
    EXPECT_EQ(parseNonSpecialUrl(u"orvanta:link")->path, "link");
    EXPECT_EQ(parseNonSpecialUrl(u"orvanta://link")->path, "");
}

TEST(FormQuery, DecodesPlusAndPercentAndKeepsBrokenEscapes) {
    EXPECT_EQ(firstQueryValue(u"a=1&b=x+y%21&b=2", u"b"), QStringLiteral("x y!"));
    EXPECT_EQ(firstQueryValue(u"a=%zz%4", u"a"), QStringLiteral("%zz%4"));
    EXPECT_EQ(firstQueryValue(u"&&a&b=", u"a"), QString(""));
    EXPECT_EQ(firstQueryValue(u"a=%C3%A9", u"a"), QStringLiteral("\u00e9"));
    EXPECT_EQ(firstQueryValue(u"a=1", u"b"), std::nullopt);
}

}  // namespace
}  // namespace orvanta::desktop
