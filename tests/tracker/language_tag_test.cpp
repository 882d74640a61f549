#include <gtest/gtest.h>

#include "tracker/language_tag.h"

namespace orvanta::tracker {
namespace {

// What a device registers as its locale: a language tag, never a POSIX locale name.
TEST(LanguageTag, IsTheFirstLanguageTagOfTheSystemElseEnglish) {
    const struct {
        QStringList uiLanguages;
        const char* tag;
    } cases[] = {
        {{"de-CH", "de"}, "de-CH"},
        {{"C"}, "en"},  // LANG=C
        {{"POSIX"}, "en"},
        {{}, "en"},
        {{"C", "fr-FR"}, "fr-FR"},
        {{"pt_BR"}, "pt-BR"},
        {{"zh-Hant-TW"}, "zh-Hant-TW"},
        {{"en-US-u-ca-gregory"}, "en-US-u-ca-gregory"},
        {{"x", "-en", "e n"}, "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(languageTag(c.uiLanguages), c.tag) << c.uiLanguages.join(u',').toStdString();
    }
}

}  // namespace
}  // namespace orvanta::tracker
