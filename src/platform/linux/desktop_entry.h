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
// as "%u". Every word of `command` is quoted and escaped, so no character of a path can split
// it, reach a shell or read as a field code. Nothing when a word holds a control character,
// which an Exec line cannot carry.
std::optional<QString> desktopExecValue(const QStringList& command,
                                        const QStringList& fieldCodes = {});

// An application entry; `extraLines` are "Key=value" lines after Type, Name and Exec.
QByteArray desktopEntry(const QString& name, const QString& exec,
                        const QStringList& extraLines = {});

// Writes the file atomically, and only when its contents change.
Failure writeFileIfChanged(const QString& path, const QByteArray& contents);

// Makes `desktopFile` the default application for `mimeType` in a mimeapps.list file, keeping
// every other line as it was.
Failure setDefaultApplication(const QString& mimeappsPath, const QString& mimeType,
                              const QString& desktopFile);

}  // namespace orvanta::platform
