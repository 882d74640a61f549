#include "tracker/tracker_host.h"

namespace orvanta::tracker {

QString withoutTrailingSlashes(QString url) {
    while (url.endsWith(u'/')) url.chop(1);
    return url;
}

QString webAppBase(const std::optional<TrackerConfig>& config) {
    return withoutTrailingSlashes(
        config && config->webAppUrl ? *config->webAppUrl : QString::fromUtf8(ORVANTA_WEB_APP_URL));
}

}  // namespace orvanta::tracker
