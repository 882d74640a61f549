#include "platform/linux/desktop_entry.h"

#include <algorithm>
#include <filesystem>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orvanta::platform {

namespace {

const QString kDefaultApplications = QStringLiteral("[Default Applications]");

bool hasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// What the format reserves in an Exec word: it must be quoted to hold any of them.
bool isReserved(QChar c) {
    return QStringView(u" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

// "%" doubles so it is no field code. An empty word, or one holding a reserved character, is
// quoted: inside the quotes ", `, $ and \ take a backslash, and then the string rules double
// every backslash once more.
QString execWord(const QString& word) {
    const bool quote = word.isEmpty() || std::any_of(word.begin(), word.end(), isReserved);
    QString written = quote ? QStringLiteral("\"") : QString();
    for (QChar c : word) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') written += u'\\';
        if (c == u'%') written += u'%';
        written += c;
    }
    if (!quote) return written;
    written += u'"';
    return written.replace(u'\\', QStringLiteral("\\\\"));
}

Failure fileError(const QString& path, const QString& error) {
    return (path + QStringLiteral(": ") + error).toStdString();
}

bool isSectionHeader(const QString& line) {
    return line.trimmed().startsWith(u'[');
}

}  // namespace

std::optional<QString> desktopExecValue(const QStringList& command, const QStringList& fieldCodes) {
    QStringList words;
    for (const QString& word : command) {
        if (hasControlCharacter(word)) return std::nullopt;
        words.append(execWord(word));
    }
    return (words + fieldCodes).join(u' ');
}

bool isPlainExecWord(const QString& word) {
    return !hasControlCharacter(word) && execWord(word) == word;
}

QByteArray desktopEntry(const QString& name, const QString& exec, const QStringList& extraLines) {
    QStringList lines = {QStringLiteral("[Desktop Entry]"), QStringLiteral("Type=Application"),
                         QStringLiteral("Name=") + name, QStringLiteral("Exec=") + exec};
    lines += extraLines;
    return (lines.join(u'\n') + u'\n').toUtf8();
}

Failure writeFileIfChanged(const QString& path, const QByteArray& contents) {
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == contents) return std::nullopt;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return fileError(QFileInfo(path).absolutePath(), QStringLiteral("cannot create folder"));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() ||
        !file.commit()) {
        return fileError(path, file.errorString());
    }
    return std::nullopt;
}

Failure writeLinkIfChanged(const QString& path, const QString& target) {
    const std::filesystem::path link(QFile::encodeName(path).toStdString());
    const std::filesystem::path to(QFile::encodeName(target).toStdString());
    std::error_code error;
    if (std::filesystem::read_symlink(link, error) == to) return std::nullopt;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return fileError(QFileInfo(path).absolutePath(), QStringLiteral("cannot create folder"));
    }
    // Made beside it and renamed over it: there is always a link, the old one or the new.
    const std::filesystem::path fresh = link.string() + ".new";
    std::filesystem::remove(fresh, error);
    std::filesystem::create_symlink(to, fresh, error);
    if (!error) std::filesystem::rename(fresh, link, error);
    if (error) return fileError(path, QString::fromStdString(error.message()));
    return std::nullopt;
}

Failure setDefaultApplication(const QString& mimeappsPath, const QString& mimeType,
                              const QString& desktopFile) {
    QStringList lines;
    QFile existing(mimeappsPath);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return fileError(mimeappsPath, existing.errorString());
        lines = QString::fromUtf8(existing.readAll()).split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    }

    const QString entry = mimeType + u'=' + desktopFile + u';';
    const auto header = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.trimmed() == kDefaultApplications;
    });
    if (header == lines.end()) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QString());
        lines += {kDefaultApplications, entry};
    } else {
        const qsizetype sectionStart = header - lines.begin() + 1;
        qsizetype existingEntry = -1;
        for (qsizetype i = sectionStart; i < lines.size() && !isSectionHeader(lines[i]); ++i) {
            if (lines[i].section(u'=', 0, 0).trimmed() == mimeType) existingEntry = i;
        }
        if (existingEntry >= 0) {
            lines[existingEntry] = entry;
        } else {
            lines.insert(sectionStart, entry);
        }
    }
    return writeFileIfChanged(mimeappsPath, (lines.join(u'\n') + u'\n').toUtf8());
}

}  // namespace orvanta::platform
