#pragma once

// The shell's compiled configuration.

#include <QLatin1String>
#include <QSize>

#include "desktop/link_url.h"

namespace orvanta::shell::config {

inline constexpr QLatin1String kProductName("Orvanta");
inline constexpr QLatin1String kVersion(ORVANTA_VERSION);
// Tells copies of the program apart: one copy runs per user and identifier.
inline constexpr QLatin1String kIdentifier("app.orvanta.desktop");
// The name of the entries the program records in the system (desktop files, registry values).
inline constexpr QLatin1String kEntryName("orvanta");
inline constexpr QLatin1String kDeepLinkScheme = desktop::kLinkScheme;
inline constexpr QLatin1String kMinimizedArgument("--minimized");

inline constexpr QLatin1String kWindowLabel("main");
inline constexpr QSize kWindowSize(400, 640);
inline constexpr QSize kMinimumWindowSize(340, 480);

}  // namespace orvanta::shell::config
