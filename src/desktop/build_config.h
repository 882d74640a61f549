#pragma once

// The settings the program is built with: where the backend is, its publishable key, the web
// application, and the places the browser may be sent to.

#include <QString>
#include <QStringList>

#include <optional>

#include "tracker/tracker_host.h"

namespace orvanta::desktop {

struct BuildConfig {
    QString backendUrl;
    QString publishableKey;
    QString webAppUrl;  // without trailing "/"
    QString publicSiteUrl;
    QString localDevUrl;
    // The shell reports idleness after this long without input; the tracker dates it by it.
    int64_t idleThresholdS = tracker::kIdleThresholdMs / 1000;

    // Nothing for a build without a backend: it runs "not configured".
    std::optional<tracker::TrackerConfig> trackerConfig() const;
    // The bases every opened URL must lie under.
    QStringList openableBases() const;
};

// The compiled settings; a development build also takes ORVANTA_BACKEND_URL,
// ORVANTA_PUBLISHABLE_KEY, ORVANTA_WEB_APP_URL and ORVANTA_IDLE_THRESHOLD_S from the environment
// (tests, other ports).
BuildConfig buildConfig();

// Whether `url` lies under one of `bases`: the same scheme, host and port, and a path inside
// the base's path once both are resolved as a browser resolves them ("/app/%2e%2e/admin" is
// "/admin"). Anything else (other hosts, user information, other schemes) is refused.
bool isUnder(const QString& url, const QStringList& bases);

}  // namespace orvanta::desktop
