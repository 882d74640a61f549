#pragma once

// URLs of non-special schemes such as "orvanta", read by the WHATWG URL rules the way a web
// view reads them, the form-encoded parameters of their query, and any URL's path resolved by
// the same rules.

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringView>

namespace orvanta::desktop {

struct ParsedUrl {
    QString scheme;                // lower case
    std::optional<QString> host;   // nothing without an authority, as in "orvanta:link"
    std::optional<uint16_t> port;  // nothing when none was written
    QString path;                  // "/a/b", or the whole opaque path of "orvanta:link"
    std::optional<QString> query;  // without its "?"
};

// Nothing when the text does not parse. The special schemes (http, https, ws, wss, ftp, file)
// follow other rules and also give nothing; so do IPv6 literal hosts, which no link carries.
std::optional<ParsedUrl> parseNonSpecialUrl(QStringView text);

// A URL's path as a browser keeps it: its "." and ".." segments applied, also those written with
// percent-encoded dots ("%2e", ".%2E", ...), and what a path may not hold percent-encoded.
// `path` is empty or starts with "/", as the path of a URL with a host does; the answer starts
// with "/".
QString resolvedPath(QStringView path);

// The first value of the parameter `name` in a query, decoded as
// application/x-www-form-urlencoded ("+" is a space, "%XX" a byte, bytes are UTF-8).
std::optional<QString> firstQueryValue(QStringView query, QStringView name);

}  // namespace orvanta::desktop
