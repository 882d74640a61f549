#pragma once

// Sign-in links: the web application sends the user back to the program with
// "orvanta://link?code=" and 64 lower-case hexadecimal digits.

#include <optional>

#include <QLatin1String>
#include <QString>
#include <QStringView>

namespace orvanta::desktop {

inline constexpr QLatin1String kLinkScheme("orvanta");

// The link code of a link URL, or nothing when the text is not one.
std::optional<QString> parseLinkCode(QStringView url);

}  // namespace orvanta::desktop
