#pragma once

// The development web application's pages. They load nothing from elsewhere, and every value
// they show is escaped.

#include <QByteArray>
#include <QString>

namespace orvanta::devserver::pages {

// The Content-Security-Policy every page is sent with: its own style and scripts, nothing else.
QByteArray contentSecurityPolicy();

QByteArray home();
// The sign-in form; the nonce and client come from the address's fragment, read in the page.
QByteArray link();
// After a confirmed sign-in: the browser is sent on to `deepLink`.
QByteArray linked(const QString& deepLink);
QByteArray signup();
QByteArray signedUp(const QString& email);
// A failure, with a way back to `retry` (a path of this server).
QByteArray problem(const QString& message, const QString& retry);

}  // namespace orvanta::devserver::pages
