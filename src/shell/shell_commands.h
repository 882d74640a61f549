#pragma once

// The shell's side of the bridge: the three commands check their records and change the tray
// and the idle watch; the tray, the hotkeys and the idle poller send the events.

#include "desktop/shell_bridge.h"
#include "shell/idle_watch.h"
#include "shell/tray.h"

namespace orvanta::shell {

class ShellCommands : public desktop::ShellBridge {
public:
    ShellCommands(Tray& tray, IdleWatch& idleWatch) : tray_(tray), idleWatch_(idleWatch) {}

    std::optional<desktop::ArgumentError> set_timer(contracts::JsonView arguments) override;
    std::optional<desktop::ArgumentError> set_labels(contracts::JsonView arguments) override;
    std::optional<desktop::ArgumentError> set_idle_threshold(
        contracts::JsonView arguments) override;

    void sendAction(const QString& payload) { emit action(payload); }
    void sendIdle(const QString& payload) { emit idle(payload); }

private:
    Tray& tray_;
    IdleWatch& idleWatch_;
};

}  // namespace orvanta::shell
