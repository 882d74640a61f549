/*
 * Gathers the program's settings from compiled values, some of which the environment may replace
 * in builds that allow it, and derives two things from them: the tracker's configuration and the
 * list of bases the browser may be sent to. That list is meant for isUnder, which compares parsed
 * URLs part by part instead of as raw text.
 */
#include "desktop/build_config.h"

#include <QUrl>

#include <algorithm>

#include "desktop/url.h"

namespace orvanta::desktop {

namespace {

QString setting(const char* variable, const char* compiled) {
#if ORVANTA_CONFIG_FROM_ENVIRONMENT
    // A variable that is set wins even if its text is empty.
    if (qEnvironmentVariableIsSet(variable)) return qEnvironmentVariable(variable);
#else
    Q_UNUSED(variable);
#endif
    return QString::fromUtf8(compiled);
}

// Whole seconds, at least one; the tracker's threshold unless the environment sets another.
int64_t idleThresholdS() {
    bool ok = false;
    const int64_t seconds = setting("ORVANTA_IDLE_THRESHOLD_S", "").toLongLong(&ok);
    // Text that is not a whole number falls back to the tracker's threshold, in seconds; "90"
    // gives 90, while "0" and "-5" give 1.
    return ok ? std::max<int64_t>(1, seconds) : tracker::kIdleThresholdMs / 1000;
}

int portOf(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

}  // namespace

std::optional<tracker::TrackerConfig> BuildConfig::trackerConfig() const {
    if (backendUrl.isEmpty()) return std::nullopt;
    tracker::TrackerConfig config;
    config.backendUrl = backendUrl;
    config.publishableKey = publishableKey;
    // An empty address leaves the default that TrackerConfig sets for itself.
    if (!webAppUrl.isEmpty()) config.webAppUrl = webAppUrl;
    return config;
}

QStringList BuildConfig::openableBases() const {
    QStringList bases;
    for (const QString& base : {webAppUrl, publicSiteUrl, localDevUrl}) {
        if (!base.isEmpty()) bases << base;
    }
    return bases;
}

BuildConfig buildConfig() {
    return {
        .backendUrl = setting("ORVANTA_BACKEND_URL", ORVANTA_BACKEND_URL),
        .publishableKey = setting("ORVANTA_PUBLISHABLE_KEY", ORVANTA_PUBLISHABLE_KEY),
        .webAppUrl =
            tracker::withoutTrailingSlashes(setting("ORVANTA_WEB_APP_URL", ORVANTA_WEB_APP_URL)),
        .publicSiteUrl = QString::fromUtf8(ORVANTA_PUBLIC_SITE_URL),
        .localDevUrl = QString::fromUtf8(ORVANTA_LOCAL_DEV_URL),
        .idleThresholdS = idleThresholdS(),
    };
}

bool isUnder(const QString& url, const QStringList& bases) {
    const QUrl target(url, QUrl::StrictMode);
    // User information is refused because text before an "@" can look like the host while the
    // browser goes elsewhere.
    if (!target.isValid() || target.isRelative() || !target.userInfo().isEmpty()) return false;
    // Compared as the browser will open it: "/app/%2e%2e/admin" is "/admin".
    const QString path = resolvedPath(target.path(QUrl::FullyEncoded));
    for (const QString& text : bases) {
        const QUrl base(text, QUrl::StrictMode);
        if (!base.isValid() || base.isRelative()) continue;
        if (target.scheme() != base.scheme() || target.host() != base.host() ||
            portOf(target) != portOf(base)) {
            continue;
        }
        // A base path "/app" holds "/app" and "/app/...", not "/apple".
        const QString basePath = resolvedPath(base.path(QUrl::FullyEncoded));
        QString prefix = basePath;
        // A base path of "/" already ends in the slash and holds every absolute path; adding a
        // second one would match almost nothing.
        if (!prefix.endsWith(u'/')) prefix += u'/';
        if (path == basePath || path.startsWith(prefix)) return true;
    }
    return false;
}

}  // namespace orvanta::desktop
