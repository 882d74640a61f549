#include "platform/url_scheme.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/linux/desktop_entry.h"

namespace orvanta::platform {

// A desktop entry that opens the scheme's URLs with this program ("%u" is the URL), made the
// user's default handler of x-scheme-handler/<scheme>. A program whose path is no plain Exec
// word (a space, a quote, ...) is named by a link in the user's data folder instead, so every
// opener, xdg-open's generic mode too, can start it; where that folder's path is no plain word
// either, the entry names the program quoted, as the desktops' own openers read it.
Failure registerUrlScheme(const AppEntry& app, const std::string& scheme) {
    const QString name = QString::fromStdString(app.fileName);
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString executable = QString::fromStdString(app.executable);
    const QString link = dataHome + u'/' + name + QStringLiteral("/bin/") + name;
    QString program = executable;
    if (isPlainExecWord(executable)) {
        // Left from a start at another path: the entry no longer names it.
        if (QFileInfo(link).isSymLink()) QFile::remove(link);
    } else if (isPlainExecWord(link)) {
        if (Failure failure = writeLinkIfChanged(link, executable)) return failure;
        program = link;
    }
    const std::optional<QString> exec = desktopExecValue({program}, {QStringLiteral("%u")});
    if (!exec) return "the program's path holds a control character";

    const QString mimeType = QStringLiteral("x-scheme-handler/") + QString::fromStdString(scheme);
    const QString fileName = name + QStringLiteral(".desktop");
    if (Failure failure =
            writeFileIfChanged(dataHome + QStringLiteral("/applications/") + fileName,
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
