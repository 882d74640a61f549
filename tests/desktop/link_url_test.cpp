#include <gtest/gtest.h>

#include "desktop/link_url.h"
#include "desktop/url.h"
#include "support/qt_printers.h"

namespace orvanta::desktop {
namespace {

const QString kCode = QStringLiteral("0123456789abcdef").repeated(4);

struct LinkCase {
    const char* name;
    QString url;
    bool givesCode;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class LinkUrl : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkUrl, GivesTheCodeOnlyForALinkUrl) {
    const LinkCase& c = GetParam();
    EXPECT_EQ(parseLinkCode(c.url), c.givesCode ? std::optional<QString>(kCode) : std::nullopt);
}

QString withCode(const char* prefix, const QString& code = kCode) {
    return QString::fromLatin1(prefix) + code;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkUrl,
    testing::Values(
        LinkCase{"host_link", withCode("orvanta://link?code="), true},
        LinkCase{"host_link_trailing_slash", withCode("orvanta://link/?code="), true},
        LinkCase{"empty_host_path_link", withCode("orvanta:///link/?code="), true},
        LinkCase{"no_authority_path_link", withCode("orvanta:link?code="), true},
        LinkCase{"scheme_in_capitals", withCode("ORVANTA://link?code="), true},
        LinkCase{"first_code_counts", withCode("orvanta://link?code=") + "&code=x", true},
        LinkCase{"other_parameters_around", withCode("orvanta://link?a=1&code=") + "&b=2", true},
        LinkCase{"percent_encoded_digit", withCode("orvanta://link?code=%30", kCode.mid(1)), true},
        LinkCase{"encoded_parameter_name", withCode("orvanta://link?c%6Fde="), true},
        LinkCase{"dot_segments", withCode("orvanta:///x/../link/./?code="), true},
        LinkCase{"spaces_around_and_newline_inside",
                 withCode("  orvanta://li\nnk?code=") + QStringLiteral(" \t"), true},
        LinkCase{"fragment_after_query", withCode("orvanta://link?code=") + "#frag", true},
        LinkCase{"user_and_port", withCode("orvanta://me@link:8080?code="), true},
        LinkCase{"upper_case_hex_digit", withCode("orvanta://link?code=", "A" + kCode.mid(1)),
                 false},
        LinkCase{"63_digits", withCode("orvanta://link?code=", kCode.mid(1)), false},
        LinkCase{"65_digits", withCode("orvanta://link?code=", kCode + "0"), false},
        LinkCase{"other_scheme", withCode("https://link?code="), false},
        LinkCase{"other_non_special_scheme", withCode("orvantax://link?code="), false},
        LinkCase{"host_links", withCode("orvanta://links?code="), false},
        LinkCase{"host_in_capitals", withCode("orvanta://LINK?code="), false},
        LinkCase{"path_after_host_link", withCode("orvanta://link/more?code="), true},
        LinkCase{"empty_host_path_below_link", withCode("orvanta:///link/more?code="), false},
        LinkCase{"code_in_fragment", withCode("orvanta://link#code="), false},
        LinkCase{"no_code", QStringLiteral("orvanta://link?other=1"), false},
        LinkCase{"bad_port", withCode("orvanta://link:99999?code="), false},
        LinkCase{"empty_host_with_port", withCode("orvanta://:80/link?code="), false},
        LinkCase{"user_without_host", withCode("orvanta://me@/link?code="), false},
        LinkCase{"forbidden_host_character", withCode("orvanta://li<nk?code="), false},
        LinkCase{"not_a_url", QStringLiteral("link?code=") + kCode, false},
        LinkCase{"empty", QString(), false}),
    [](const auto& info) { return std::string(info.param.name); });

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
