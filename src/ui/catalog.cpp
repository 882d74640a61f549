#include "ui/catalog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <unicode/messagepattern.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvanta::ui {

namespace {

icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The English plural rules and number format ("1,234.5"), as ICU's MessageFormat uses them.
struct EnglishRules {
    std::unique_ptr<icu::PluralRules> plurals;
    icu::number::LocalizedNumberFormatter numbers =
        icu::number::NumberFormatter::withLocale(icu::Locale::getEnglish())
            .precision(icu::number::Precision::maxFraction(3));

    EnglishRules() {
        UErrorCode status = U_ZERO_ERROR;
        plurals.reset(icu::PluralRules::forLocale(icu::Locale::getEnglish(), status));
        if (U_FAILURE(status)) plurals.reset();
    }

    static const EnglishRules& get() {
        static const EnglishRules rules;
        return rules;
    }

    icu::UnicodeString category(double number) const {
        return plurals ? plurals->select(number) : icu::UnicodeString(u"other");
    }

    QString format(double number) const {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString text = numbers.formatDouble(number, status).toString(status);
        return U_SUCCESS(status) ? fromIcu(text) : QString::number(number);
    }
};

// A pattern with its parts, when it parses into the forms the catalog uses, and the names of
// the values it refers to.
struct Message {
    QString pattern;
    std::optional<icu::MessagePattern> parts;
    std::vector<QString> names;

    explicit Message(QString text) : pattern(std::move(text)) {
        // Without arguments or quoting, a pattern is its text: ICU's parser, with the pages of
        // its library, is left unloaded until a text needs it (the tray's labels at start don't).
        if (!pattern.contains(u'{') && !pattern.contains(u'}') && !pattern.contains(u"''")) return;
        UErrorCode status = U_ZERO_ERROR;
        icu::MessagePattern parsed(toIcu(pattern), nullptr, status);
        if (U_FAILURE(status)) return;
        for (int32_t i = 0; i < parsed.countParts(); ++i) {
            const icu::MessagePattern::Part& part = parsed.getPart(i);
            if (part.getType() == UMSGPAT_PART_TYPE_ARG_NAME ||
                part.getType() == UMSGPAT_PART_TYPE_ARG_NUMBER) {
                names.push_back(fromIcu(parsed.getSubstring(part)));
            }
            if (part.getType() == UMSGPAT_PART_TYPE_ARG_START && !supported(parsed, i)) return;
        }
        parts = std::move(parsed);
    }

    // Simple, plural and unstyled number arguments; select, choice, dates and styles are not
    // part of the catalog's syntax.
    static bool supported(const icu::MessagePattern& parsed, int32_t argStart) {
        switch (parsed.getPart(argStart).getArgType()) {
            case UMSGPAT_ARG_TYPE_NONE:
            case UMSGPAT_ARG_TYPE_PLURAL:
                return true;
            case UMSGPAT_ARG_TYPE_SIMPLE:
                return parsed.partSubstringMatches(parsed.getPart(argStart + 2),
                                                   icu::UnicodeString(u"number")) &&
                       parsed.getPartType(argStart + 3) == UMSGPAT_PART_TYPE_ARG_LIMIT;
            default:
                return false;
        }
    }
};

std::optional<double> asNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return value.toDouble();
        case QMetaType::QString: {
            bool ok = false;
            const double number = value.toString().toDouble(&ok);
            return ok ? std::optional(number) : std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// A value as a simple argument shows it: text as is, a number in plain decimal form ("1234",
// "0.1"), null as nothing.
QString plainText(const QVariant& value) {
    return value.isNull() ? QString() : value.toString();
}

struct PluralBranch {
    int32_t messageStart;
    double offset;
};

// An exact =N branch first, then the number's English category, then `other` (which a parsed
// plural always has).
PluralBranch choosePluralBranch(const icu::MessagePattern& parts, int32_t styleStart,
                                double number) {
    const double offset = parts.getPluralOffset(styleStart);
    int32_t i = styleStart;
    if (icu::MessagePattern::Part::hasNumericValue(parts.getPartType(i))) ++i;
    const icu::UnicodeString category = EnglishRules::get().category(number - offset);
    int32_t categoryMatch = -1;
    int32_t other = -1;
    for (; parts.getPartType(i) != UMSGPAT_PART_TYPE_ARG_LIMIT;
         i = parts.getLimitPartIndex(i) + 1) {
        const icu::MessagePattern::Part& selector = parts.getPart(i++);
        if (icu::MessagePattern::Part::hasNumericValue(parts.getPartType(i))) {
            if (parts.getNumericValue(parts.getPart(i++)) == number) return {i, offset};
            continue;
        }
        if (categoryMatch < 0 && parts.partSubstringMatches(selector, category)) categoryMatch = i;
        if (other < 0 && parts.partSubstringMatches(selector, icu::UnicodeString(u"other")))
            other = i;
    }
    return {categoryMatch >= 0 ? categoryMatch : other, offset};
}

class Formatter {
public:
    Formatter(const Message& message, const QVariantMap& values)
        : parts_(*message.parts), pattern_(message.pattern), values_(values) {}

    std::optional<QString> format() {
        if (!appendMessage(0, 0)) return std::nullopt;
        return std::move(out_);
    }

private:
    // Copies the literal text between parts; the quoting apostrophes are parts of their own
    // and so left out. `#` stands for `pluralNumber` (it only occurs in plural branches).
    bool appendMessage(int32_t messageStart, double pluralNumber) {
        int32_t copiedTo = parts_.getPart(messageStart).getLimit();
        for (int32_t i = messageStart + 1;; ++i) {
            const icu::MessagePattern::Part& part = parts_.getPart(i);
            out_ += QStringView(pattern_).mid(copiedTo, part.getIndex() - copiedTo);
            copiedTo = part.getLimit();
            switch (part.getType()) {
                case UMSGPAT_PART_TYPE_MSG_LIMIT:
                    return true;
                case UMSGPAT_PART_TYPE_REPLACE_NUMBER:
                    out_ += EnglishRules::get().format(pluralNumber);
                    break;
                case UMSGPAT_PART_TYPE_ARG_START:
                    if (!appendArgument(i)) return false;
                    i = parts_.getLimitPartIndex(i);
                    copiedTo = parts_.getPart(i).getLimit();
                    break;
                default:
                    break;
            }
        }
    }

    bool appendArgument(int32_t argStart) {
        const QVariant value =
            values_.value(fromIcu(parts_.getSubstring(parts_.getPart(argStart + 1))));
        if (parts_.getPart(argStart).getArgType() == UMSGPAT_ARG_TYPE_NONE) {
            out_ += plainText(value);
            return true;
        }
        const std::optional<double> number = asNumber(value);
        if (!number) return false;
        if (parts_.getPart(argStart).getArgType() == UMSGPAT_ARG_TYPE_SIMPLE) {
            out_ += EnglishRules::get().format(*number);
            return true;
        }
        const PluralBranch branch = choosePluralBranch(parts_, argStart + 2, *number);
        return appendMessage(branch.messageStart, *number - branch.offset);
    }

    const icu::MessagePattern& parts_;
    const QString& pattern_;
    const QVariantMap& values_;
    QString out_;
};

struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

template <typename T>
using KeyMap = std::unordered_map<std::string, T, KeyHash, std::equal_to<>>;

// Flattens the tree into key paths. A name with a "." could never be reached by a key path.
void collectPatterns(const QJsonObject& node, const std::string& prefix, KeyMap<QString>& out) {
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (it.key().contains(u'.')) continue;
        const std::string path = prefix + it.key().toStdString();
        if (it->isString()) {
            out.emplace(path, it->toString());
        } else if (it->isObject()) {
            collectPatterns(it->toObject(), path + ".", out);
        }
    }
}

}  // namespace

struct Catalog::State {
    KeyMap<QString> patterns;
    std::mutex mutex;
    KeyMap<std::shared_ptr<const Message>> parsed;

    std::shared_ptr<const Message> message(std::string_view keyPath) {
        std::lock_guard lock(mutex);
        if (auto it = parsed.find(keyPath); it != parsed.end()) return it->second;
        const auto pattern = patterns.find(keyPath);
        auto message = std::make_shared<const Message>(
            pattern != patterns.end()
                ? pattern->second
                : QString::fromUtf8(keyPath.data(), static_cast<qsizetype>(keyPath.size())));
        parsed.emplace(std::string(keyPath), message);
        return message;
    }
};

Catalog::Catalog(std::unique_ptr<State> state) : state_(std::move(state)) {}
Catalog::Catalog(Catalog&&) noexcept = default;
Catalog& Catalog::operator=(Catalog&&) noexcept = default;
Catalog::~Catalog() = default;

const Catalog& Catalog::english() {
    static const Catalog catalog = [] {
        QFile file(QStringLiteral(":/catalog/en.json"));
        file.open(QIODevice::ReadOnly);
        return fromJson(file.readAll());
    }();
    return catalog;
}

Catalog Catalog::fromJson(const QByteArray& json) {
    auto state = std::make_unique<State>();
    collectPatterns(QJsonDocument::fromJson(json).object(), {}, state->patterns);
    return Catalog(std::move(state));
}

QString Catalog::translate(std::string_view keyPath, const QVariantMap& values) const {
    const std::shared_ptr<const Message> message = state_->message(keyPath);
    if (!message->parts) return message->pattern;
    for (const QString& name : message->names) {
        if (!values.contains(name)) return message->pattern;
    }
    return Formatter(*message, values).format().value_or(message->pattern);
}

QString text(std::string_view keyPath, const QVariantMap& values) {
    return Catalog::english().translate(keyPath, values);
}

}  // namespace orvanta::ui
