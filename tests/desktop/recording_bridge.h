#pragma once

// A shell that records the commands it is sent and refuses them all once told to.

#include <optional>
#include <string>
#include <vector>

#include "contracts/json.h"
#include "desktop/shell_bridge.h"

namespace orvanta::desktop {

class RecordingBridge : public ShellBridge {
public:
    std::optional<ArgumentError> set_timer(contracts::JsonView arguments) override {
        return record("set_timer", arguments);
    }
    std::optional<ArgumentError> set_labels(contracts::JsonView arguments) override {
        return record("set_labels", arguments);
    }
    std::optional<ArgumentError> set_idle_threshold(contracts::JsonView arguments) override {
        return record("set_idle_threshold", arguments);
    }

    std::vector<std::string> calls;
    bool refuse = false;

private:
    std::optional<ArgumentError> record(const std::string& command, contracts::JsonView arguments) {
        calls.push_back(command + " " + contracts::toJsonText(arguments));
        if (refuse) return ArgumentError{command + ": refused"};
        return std::nullopt;
    }
};

}  // namespace orvanta::desktop
