/*
 * Reads the ORVANTA_DATA_DIR environment variable on each call; unset and empty alike fall back to
 * Qt's per-application data location.
 */
#include "base/app_data_dir.h"

#include <QStandardPaths>

namespace orvanta::base {

std::string applicationDataDir() {
    const QByteArray overridden = qgetenv("ORVANTA_DATA_DIR");
    if (!overridden.isEmpty()) return overridden.toStdString();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

}  // namespace orvanta::base
