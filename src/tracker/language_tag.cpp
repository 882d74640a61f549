#include "tracker/language_tag.h"

#include <algorithm>

namespace orvanta::tracker {

namespace {

bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiAlphanumeric(QChar c) {
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

// An ISO 639 language of 2-3 letters, then subtags of 1-8 letters or digits ("POSIX" is no
// language).
bool isLanguageTag(const QString& text) {
    const QStringList subtags = text.split(u'-');
    const QString& language = subtags.front();
    if (language.size() < 2 || language.size() > 3 ||
        !std::all_of(language.begin(), language.end(), isAsciiLetter)) {
        return false;
    }
    return std::all_of(subtags.begin() + 1, subtags.end(), [](const QString& subtag) {
        return !subtag.isEmpty() && subtag.size() <= 8 &&
               std::all_of(subtag.begin(), subtag.end(), isAsciiAlphanumeric);
    });
}

}  // namespace

std::string languageTag(const QStringList& uiLanguages) {
    for (QString language : uiLanguages) {
        language.replace(u'_', u'-');
        if (isLanguageTag(language)) return language.toStdString();
    }
    return "en";
}

}  // namespace orvanta::tracker
