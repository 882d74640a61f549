#pragma once

// Desktop entry files (the freedesktop.org Desktop Entry format) and the user's default
// applications in mimeapps.list, as launch at login and the URL scheme write them.

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/platform_error.h"

namespace orvanta::platform {

// The Exec value that runs `command` (program, then arguments) followed by `fieldCodes` such
// as "%u". Only a word holding a character the format reserves (space, quotes, backslash, shell
// characters) is quoted and escaped, and "%" is doubled, so no character of a path can split it,
// reach a shell or read as a field code. Nothing when a word holds a control character, which an
// Exec line cannot carry.
std::optional<QString> desktopExecValue(const QStringList& command,
                                        const QStringList& fieldCodes = {});

// Whether `word` stands in an Exec line as it is, neither quoted nor escaped: the only form
// every opener reads alike. xdg-open's generic mode (no desktop's own opener found) splits the
// line at spaces and takes quotes and backslashes as part of the program's path.
bool isPlainExecWord(const QString& word);

// An application entry; `extraLines` are "Key=value" lines after Type, Name and Exec.
QByteArray desktopEntry(const QString& name, const QString& exec,
                        const QStringList& extraLines = {});

// Writes the file atomically, and only when its contents change.
Failure writeFileIfChanged(const QString& path, const QByteArray& contents);

// Makes `path` a symbolic link to `target` in one step, unless it is one already.
Failure writeLinkIfChanged(const QString& path, const QString& target);

// Makes `desktopFile` the default application for `mimeType` in a mimeapps.list file, keeping
// every other line as it was.
Failure setDefaultApplication(const QString& mimeappsPath, const QString& mimeType,
                              const QString& desktopFile);

}  // namespace orvanta::platform
