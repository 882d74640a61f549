#pragma once

// The language this device reports to the backend, as a BCP 47 tag.

#include <QStringList>

#include <string>

namespace orvanta::tracker {

// The first of the system's UI languages that is a language tag ("de-CH"), else "en": a POSIX
// locale such as "C" names no language.
std::string languageTag(const QStringList& uiLanguages);

}  // namespace orvanta::tracker
