#pragma once

// The message catalog: every text the views show, named by a key path ("common.loading") and
// written as an ICU MessageFormat pattern.
//
// The catalog's patterns use three argument forms: simple ("{email}"), plural
// ("{count, plural, =0 {...} one {# ...} other {# ...}}") and number ("{n, number}"). A pattern
// with any other form is treated like one that does not parse.
//
// Values: a string is text; an int, qint64 or double is a number; a null QVariant is present but
// empty (a simple argument shows nothing). A plural or number argument needs a number, or text
// that reads as one; any other value gives the raw pattern.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <string_view>

namespace orvanta::ui {

class Catalog {
public:
    // The English catalog compiled into the program, loaded on first use.
    static const Catalog& english();
    // A catalog from a JSON tree: objects are namespaces, strings are messages; anything else
    // is not a message.
    static Catalog fromJson(const QByteArray& json);

    Catalog(Catalog&&) noexcept;
    Catalog& operator=(Catalog&&) noexcept;
    ~Catalog();

    // The message at `keyPath` formatted with `values`. A missing key gives the key path; a
    // pattern that does not parse, or that names a value absent from `values`, gives the raw
    // pattern. Patterns are parsed once and kept.
    QString translate(std::string_view keyPath, const QVariantMap& values = {}) const;

private:
    struct State;
    explicit Catalog(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Catalog::english().translate(keyPath, values).
QString text(std::string_view keyPath, const QVariantMap& values = {});

}  // namespace orvanta::ui
