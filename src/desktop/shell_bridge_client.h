#pragma once

// The UI layer's side of the shell bridge. Commands run at once and throw ShellCommandError
// when the shell refuses them; the UI layer does not catch that, so a caller's flow stops
// there. A listener lives as long as its context object, or until its connection is ended.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include "desktop/shell_bridge.h"
#include "desktop/shell_records.h"

namespace orvanta::desktop {

class ShellCommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ShellAction { toggle, open_app };
enum class IdleState { idle, active };

class ShellBridgeClient {
public:
    explicit ShellBridgeClient(ShellBridge& bridge) : bridge_(bridge) {}

    void setTimer(const std::optional<Timer>& timer);
    void setLabels(const Labels& labels);
    void setIdleThreshold(uint64_t seconds);

    // Calls back for "toggle" and "open_app"; any other payload is ignored.
    QMetaObject::Connection onAction(const QObject* context,
                                     std::function<void(ShellAction)> callback);
    // Calls back with `idle` for "idle" and with `active` for any other payload.
    QMetaObject::Connection onIdle(const QObject* context, std::function<void(IdleState)> callback);

private:
    ShellBridge& bridge_;
};

}  // namespace orvanta::desktop
