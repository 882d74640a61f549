#include "desktop/url.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QList>
#include <QStringDecoder>

namespace orvanta::desktop {

namespace {

using namespace std::string_view_literals;

using CodePoints = std::u32string;
using CodePointsView = std::u32string_view;

bool isAsciiAlpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char32_t c) {
    return c >= '0' && c <= '9';
}
char32_t asciiLower(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool isSchemeCodePoint(char32_t c) {
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

bool isForbiddenHostCodePoint(char32_t c) {
    // A view of the bare literal would end at its leading NUL.
    constexpr std::u32string_view forbidden = U"\0\t\n\r #/:<>?@[\\]^|"sv;
    return forbidden.find(c) != CodePointsView::npos;
}

enum class EncodeSet { c0Control, query, path };

bool needsEncoding(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    constexpr std::u32string_view query = U" \"#<>";
    constexpr std::u32string_view pathExtra = U"?^`{}";
    switch (set) {
        case EncodeSet::c0Control:
            return false;
        case EncodeSet::query:
            return query.find(c) != CodePointsView::npos;
        case EncodeSet::path:
            return query.find(c) != CodePointsView::npos ||
                   pathExtra.find(c) != CodePointsView::npos;
    }
    return false;
}

QString percentEncoded(CodePointsView text, EncodeSet set) {
    QString out;
    for (char32_t c : text) {
        if (!needsEncoding(c, set)) {
            out += QChar(static_cast<char16_t>(c));
            continue;
        }
        constexpr char hexDigits[] = "0123456789ABCDEF";
        // Not QString::fromUcs4, which would drop a byte order mark.
        for (const char byte : QStringView(QChar::fromUcs4(c)).toUtf8()) {
            const auto value = static_cast<uint8_t>(byte);
            out += QLatin1Char('%');
            out += QLatin1Char(hexDigits[value >> 4]);
            out += QLatin1Char(hexDigits[value & 0xF]);
        }
    }
    return out;
}

bool equalsIgnoringAsciiCase(CodePointsView text, std::u32string_view lowerCase) {
    return text.size() == lowerCase.size() &&
           std::equal(text.begin(), text.end(), lowerCase.begin(),
                      [](char32_t a, char32_t b) { return asciiLower(a) == b; });
}

bool isSingleDotSegment(CodePointsView segment) {
    return segment == U"." || equalsIgnoringAsciiCase(segment, U"%2e");
}

bool isDoubleDotSegment(CodePointsView segment) {
    return segment == U".." || equalsIgnoringAsciiCase(segment, U".%2e") ||
           equalsIgnoringAsciiCase(segment, U"%2e.") || equalsIgnoringAsciiCase(segment, U"%2e%2e");
}

// Leading and trailing C0 controls and spaces go, and so does every tab and newline.
CodePoints preprocessed(QStringView text) {
    const QList<uint> codePoints = text.toUcs4();
    CodePoints input(codePoints.begin(), codePoints.end());
    const auto isC0OrSpace = [](char32_t c) { return c <= 0x20; };
    const auto first = std::find_if_not(input.begin(), input.end(), isC0OrSpace);
    const auto last = std::find_if_not(input.rbegin(), input.rend(), isC0OrSpace).base();
    CodePoints trimmed = first < last ? CodePoints(first, last) : CodePoints();
    std::erase_if(trimmed, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
    return trimmed;
}

bool isSpecialScheme(CodePointsView scheme) {
    constexpr std::array<std::u32string_view, 6> special = {U"ftp",   U"file", U"http",
                                                            U"https", U"ws",   U"wss"};
    return std::find(special.begin(), special.end(), scheme) != special.end();
}

// The segments of a path that starts after its first "/", with "." and ".." applied.
QString parsedPath(CodePointsView text) {
    std::vector<QString> segments;
    size_t start = 0;
    while (true) {
        const size_t slash = text.find('/', start);
        const bool last = slash == CodePointsView::npos;
        const CodePointsView segment =
            text.substr(start, last ? CodePointsView::npos : slash - start);
        if (isDoubleDotSegment(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (isSingleDotSegment(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(percentEncoded(segment, EncodeSet::path));
        }
        if (last) break;
        start = slash + 1;
    }
    QString path;
    for (const QString& segment : segments) path += QLatin1Char('/') + segment;
    return path;
}

// Host and port of an authority, after any user information; nothing when they do not parse.
bool parseHostAndPort(CodePointsView authority, ParsedUrl& url) {
    const size_t at = authority.rfind('@');
    const CodePointsView hostAndPort =
        at == CodePointsView::npos ? authority : authority.substr(at + 1);
    if (at != CodePointsView::npos && hostAndPort.empty()) return false;

    size_t colon = CodePointsView::npos;
    bool insideBrackets = false;
    for (size_t i = 0; i < hostAndPort.size() && colon == CodePointsView::npos; ++i) {
        if (hostAndPort[i] == '[') insideBrackets = true;
        if (hostAndPort[i] == ']') insideBrackets = false;
        if (hostAndPort[i] == ':' && !insideBrackets) colon = i;
    }
    const CodePointsView host = hostAndPort.substr(0, colon);
    if (colon != CodePointsView::npos && host.empty()) return false;
    if (!host.empty() && host.front() == '[') return false;  // IPv6 literal
    if (std::any_of(host.begin(), host.end(), isForbiddenHostCodePoint)) return false;
    url.host = percentEncoded(host, EncodeSet::c0Control);

    if (colon == CodePointsView::npos) return true;
    const CodePointsView port = hostAndPort.substr(colon + 1);
    if (port.empty()) return true;
    uint32_t value = 0;
    for (char32_t c : port) {
        if (!isAsciiDigit(c)) return false;
        value = value * 10 + (c - '0');
        if (value > 65535) return false;
    }
    url.port = static_cast<uint16_t>(value);
    return true;
}

int hexValue(char byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

QString formDecoded(QByteArrayView bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if (byte == '+') {
            out += ' ';
        } else if (byte == '%' && i + 2 < bytes.size() && hexValue(bytes[i + 1]) >= 0 &&
                   hexValue(bytes[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]));
            i += 2;
        } else {
            out += byte;
        }
    }
    // A leading byte order mark is part of the text (QString::fromUtf8 would drop it).
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom)(out);
}

}  // namespace

std::optional<ParsedUrl> parseNonSpecialUrl(QStringView text) {
    const CodePoints input = preprocessed(text);
    if (input.empty() || !isAsciiAlpha(input.front())) return std::nullopt;
    const size_t colon = input.find(':');
    if (colon == CodePoints::npos) return std::nullopt;
    CodePoints scheme = input.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(), isSchemeCodePoint)) return std::nullopt;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), asciiLower);
    if (isSpecialScheme(scheme)) return std::nullopt;

    ParsedUrl url;
    url.scheme = QString::fromStdU32String(scheme);

    CodePointsView rest = CodePointsView(input).substr(colon + 1);
    const size_t queryStart = rest.find_first_of(U"?#");
    CodePointsView beforeQuery = rest.substr(0, queryStart);
    if (beforeQuery.starts_with(U"//")) {
        const size_t authorityEnd = beforeQuery.find('/', 2);
        if (!parseHostAndPort(beforeQuery.substr(2, authorityEnd - 2), url)) return std::nullopt;
        if (authorityEnd != CodePointsView::npos) {
            url.path = parsedPath(beforeQuery.substr(authorityEnd + 1));
        }
    } else if (beforeQuery.starts_with(U"/")) {
        url.path = parsedPath(beforeQuery.substr(1));
    } else {
        url.path = percentEncoded(beforeQuery, EncodeSet::c0Control);
    }

    if (queryStart != CodePointsView::npos && rest[queryStart] == '?') {
        const CodePointsView query = rest.substr(queryStart + 1);
        url.query = percentEncoded(query.substr(0, query.find('#')), EncodeSet::query);
    }
    return url;
}

QString resolvedPath(QStringView path) {
    const QList<uint> codePoints = path.toUcs4();
    const CodePoints text(codePoints.begin(), codePoints.end());
    return parsedPath(CodePointsView(text).substr(text.starts_with('/') ? 1 : 0));
}

std::optional<QString> firstQueryValue(QStringView query, QStringView name) {
    for (const QByteArray& pair : query.toUtf8().split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype equals = pair.indexOf('=');
        const QByteArrayView whole(pair);
        if (formDecoded(equals < 0 ? whole : whole.first(equals)) != name) continue;
        return equals < 0 ? QString() : formDecoded(whole.sliced(equals + 1));
    }
    return std::nullopt;
}

}  // namespace orvanta::desktop
