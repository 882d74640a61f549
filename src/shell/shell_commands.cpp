#include "shell/shell_commands.h"

namespace orvanta::shell {

namespace {

// Applies a checked record, or answers the refusal and changes nothing.
template <typename T, typename Apply>
std::optional<desktop::ArgumentError> applyChecked(desktop::CheckedArguments<T> checked,
                                                   Apply apply) {
    if (auto* refused = std::get_if<desktop::ArgumentError>(&checked)) return std::move(*refused);
    apply(std::move(std::get<T>(checked)));
    return std::nullopt;
}

}  // namespace

std::optional<desktop::ArgumentError> ShellCommands::set_timer(contracts::JsonView arguments) {
    return applyChecked(
        desktop::readSetTimerArguments(arguments),
        [this](std::optional<desktop::Timer> timer) { tray_.setTimer(std::move(timer)); });
}

std::optional<desktop::ArgumentError> ShellCommands::set_labels(contracts::JsonView arguments) {
    return applyChecked(desktop::readSetLabelsArguments(arguments),
                        [this](desktop::Labels labels) { tray_.setLabels(std::move(labels)); });
}

std::optional<desktop::ArgumentError> ShellCommands::set_idle_threshold(
    contracts::JsonView arguments) {
    return applyChecked(desktop::readSetIdleThresholdArguments(arguments),
                        [this](uint64_t seconds) { idleWatch_.setThreshold(seconds); });
}

}  // namespace orvanta::shell
