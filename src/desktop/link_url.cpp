#include "desktop/link_url.h"

#include <algorithm>

#include "desktop/url.h"

namespace orvanta::desktop {

namespace {

constexpr qsizetype kLinkCodeLength = 64;

bool isLowerHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

QStringView withoutSlashesAround(QStringView text) {
    while (text.startsWith(QLatin1Char('/'))) text = text.sliced(1);
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

}  // namespace

std::optional<QString> parseLinkCode(QStringView text) {
    const std::optional<ParsedUrl> url = parseNonSpecialUrl(text);
    if (!url || url->scheme != kLinkScheme) return std::nullopt;
    // A web view's URL gives the host with its port: "orvanta://link:80" has host "link:80".
    if (url->port) return std::nullopt;
    // "orvanta:///link/?code=" has an empty host and carries "link" in its path.
    const QString& place = url->host && !url->host->isEmpty() ? *url->host : url->path;
    if (withoutSlashesAround(place) != QLatin1String("link")) return std::nullopt;
    std::optional<QString> code = firstQueryValue(url->query.value_or(QString()), u"code");
    if (!code || code->size() != kLinkCodeLength ||
        !std::all_of(code->begin(), code->end(), isLowerHexDigit)) {
        return std::nullopt;
    }
    return code;
}

}  // namespace orvanta::desktop
