#include "platform/color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>

namespace orvanta::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light. "Read" wraps the value
// in one more variant than the change signal does.
bool isDark(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value.toUInt() == 1;
}

class PortalColorScheme : public QObject, public ColorSchemeWatch {
    Q_OBJECT
public:
    explicit PortalColorScheme(std::function<void(bool)> report) : report_(std::move(report)) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.connect(kService, kPath, kSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
        QDBusMessage read =
            QDBusMessage::createMethodCall(kService, kPath, kSettings, QStringLiteral("Read"));
        read << kAppearance << kColorScheme;
        auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
        connect(answer, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* call) {
                    const QDBusPendingReply<QDBusVariant> reply = *call;
                    // No portal, or one without the setting: the desktop states nothing.
                    report_(!reply.isError() && isDark(reply.argumentAt(0)));
                    call->deleteLater();
                });
    }

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
        if (group == kAppearance && key == kColorScheme) report_(isDark(value.variant()));
    }

private:
    std::function<void(bool)> report_;
};

}  // namespace

std::unique_ptr<ColorSchemeWatch> watchColorScheme(std::function<void(bool dark)> report) {
    return std::make_unique<PortalColorScheme>(std::move(report));
}

}  // namespace orvanta::platform

#include "color_scheme.moc"
