#pragma once

// The one meeting point of the shell and the application layer: three commands whose
// arguments travel as JSON and are checked by the shell, and two events. The shell implements
// the commands; the UI side reaches them through ShellBridgeClient.

#include <optional>

#include <QLatin1String>
#include <QObject>
#include <QString>

#include "contracts/json.h"
#include "desktop/shell_records.h"

namespace orvanta::desktop {

// Event names and their payloads.
inline constexpr QLatin1String kActionEvent("ov://action");
inline constexpr QLatin1String kIdleEvent("ov://idle");
inline constexpr QLatin1String kToggle("toggle");
inline constexpr QLatin1String kOpenApp("open_app");
inline constexpr QLatin1String kIdle("idle");
inline constexpr QLatin1String kActive("active");

class ShellBridge : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Each command answers nothing when it succeeded. Arguments that do not fit are refused
    // with the argument error, and a refused call changes nothing.
    virtual std::optional<ArgumentError> set_timer(contracts::JsonView arguments) = 0;
    virtual std::optional<ArgumentError> set_labels(contracts::JsonView arguments) = 0;
    virtual std::optional<ArgumentError> set_idle_threshold(contracts::JsonView arguments) = 0;

signals:
    // "ov://action": kToggle or kOpenApp.
    void action(const QString& payload);
    // "ov://idle": kIdle or kActive.
    void idle(const QString& payload);
};

}  // namespace orvanta::desktop
