/*
 * Picks the URLs of one scheme out of argument lists. Those from start-up are kept for reading
 * later; those delivered afterwards go out only as a signal and do not join the kept list.
 */
#include "desktop/deep_links.h"

#include "desktop/url.h"

namespace orvanta::desktop {

// scheme_ must stay declared before currentUrls_, whose initialiser reads it.
DeepLinks::DeepLinks(QString scheme, const QStringList& startArguments, QObject* parent)
    : QObject(parent), scheme_(std::move(scheme)), currentUrls_(urlsOfScheme(startArguments)) {}

void DeepLinks::deliver(const QStringList& arguments) {
    const QStringList urls = urlsOfScheme(arguments);
    if (!urls.isEmpty()) emit newUrls(urls);
}

QStringList DeepLinks::urlsOfScheme(const QStringList& arguments) const {
    QStringList urls;
    for (const QString& argument : arguments) {
        const std::optional<ParsedUrl> url = parseNonSpecialUrl(argument);
        if (url && url->scheme == scheme_) urls.append(argument);
    }
    return urls;
}

}  // namespace orvanta::desktop
