#include "platform/url_scheme.h"

#include <QStandardPaths>

#include "platform/linux/desktop_entry.h"

namespace orvanta::platform {

// A desktop entry that opens the scheme's URLs with this program ("%u" is the URL), made the
// user's default handler of x-scheme-handler/<scheme>.
Failure registerUrlScheme(const AppEntry& app, const std::string& scheme) {
    const std::optional<QString> exec =
        desktopExecValue({QString::fromStdString(app.executable)}, {QStringLiteral("%u")});
    if (!exec) return "the program's path holds a control character";

    const QString mimeType = QStringLiteral("x-scheme-handler/") + QString::fromStdString(scheme);
    const QString fileName = QString::fromStdString(app.fileName) + QStringLiteral(".desktop");
    const QString applications =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/applications/");
    if (Failure failure =
            writeFileIfChanged(applications + fileName,
                               desktopEntry(QString::fromStdString(app.name), *exec,
                                            {QStringLiteral("NoDisplay=true"),
                                             QStringLiteral("MimeType=") + mimeType + u';'}))) {
        return failure;
    }
    return setDefaultApplication(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/mimeapps.list"),
        mimeType, fileName);
}

}  // namespace orvanta::platform
