#include "ui/formatting.h"

#include <QDateTime>
#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "tracker/snapshot.h"

namespace orvanta::ui {

namespace {

void appendTwoDigits(QString& out, int value) {
    out += QChar(u'0' + value / 10);
    out += QChar(u'0' + value % 10);
}

// "jmm": the locale's own hour (12- or 24-hour clock) with two-digit minutes. Formats are kept
// per locale and zone; ICU's formatters are costly to build.
class TimeOfDayFormats {
public:
    static TimeOfDayFormats& get() {
        static TimeOfDayFormats formats;
        return formats;
    }

    std::optional<QString> format(int64_t ms, const QLocale& locale, const QByteArray& ianaZone) {
        std::lock_guard lock(mutex_);
        const QString key = locale.bcp47Name() + u' ' + QString::fromLatin1(ianaZone);
        auto it = formats_.find(key);
        if (it == formats_.end()) it = formats_.emplace(key, create(locale, ianaZone)).first;
        if (!it->second) return std::nullopt;
        icu::UnicodeString text;
        it->second->format(static_cast<UDate>(ms), text);
        return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    }

private:
    static std::unique_ptr<icu::DateFormat> create(const QLocale& locale,
                                                   const QByteArray& ianaZone) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale icuLocale =
            icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
        const std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(icuLocale, status));
        if (U_FAILURE(status)) return nullptr;
        const icu::UnicodeString pattern =
            generator->getBestPattern(icu::UnicodeString(u"jmm"), status);
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale, status);
        if (U_FAILURE(status)) return nullptr;
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
            icu::StringPiece(ianaZone.constData(), static_cast<int32_t>(ianaZone.size())))));
        return format;
    }

    std::mutex mutex_;
    std::map<QString, std::unique_ptr<icu::DateFormat>> formats_;
};

}  // namespace

QString formatDuration(double seconds, DurationFormat format) {
    if (!std::isfinite(seconds) || seconds < 0) throw std::range_error("seconds");
    const double whole = std::floor(seconds);
    if (format == DurationFormat::decimal) return QString::number(whole / 3600, 'f', 2);
    const auto withinHour = static_cast<int>(std::fmod(whole, 3600));
    QString out = QString::number((whole - withinHour) / 3600, 'f', 0);
    out += u':';
    appendTwoDigits(out, withinHour / 60);
    if (format == DurationFormat::hoursMinutesSeconds) {
        out += u':';
        appendTwoDigits(out, withinHour % 60);
    }
    return out;
}

QString formatTimeOfDay(int64_t ms, const QLocale& locale, const QByteArray& ianaZone) {
    if (auto text = TimeOfDayFormats::get().format(ms, locale, ianaZone)) return *text;
    // Without ICU's locale data: Qt's short time of the locale.
    return locale.toString(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone(ianaZone)).time(),
                           QLocale::ShortFormat);
}

QString formatTimeOfDay(int64_t ms) {
    return formatTimeOfDay(ms, QLocale(), QByteArray::fromStdString(tracker::localTimeZone()));
}

}  // namespace orvanta::ui
