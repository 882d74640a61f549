#include "tracker/language_tag.h"

#include <QRegularExpression>

namespace orvanta::tracker {

std::string languageTag(const QStringList& uiLanguages) {
    // An ISO 639 language of 2-3 letters, then subtags of 1-8 letters or digits ("POSIX" is
    // no language).
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,3}(?:-[A-Za-z0-9]{1,8})*$"));
    for (QString language : uiLanguages) {
        language.replace(u'_', u'-');
        if (tag.match(language).hasMatch()) return language.toStdString();
    }
    return "en";
}

}  // namespace orvanta::tracker
