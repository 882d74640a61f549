#include "desktop/shell_bridge_client.h"

namespace orvanta::desktop {

namespace {

void throwIfRefused(const std::optional<ArgumentError>& refused) {
    if (refused) throw ShellCommandError(refused->text);
}

}  // namespace

void ShellBridgeClient::setTimer(const std::optional<Timer>& timer) {
    throwIfRefused(bridge_.set_timer(setTimerArguments(timer)));
}

void ShellBridgeClient::setLabels(const Labels& labels) {
    throwIfRefused(bridge_.set_labels(setLabelsArguments(labels)));
}

void ShellBridgeClient::setIdleThreshold(uint64_t seconds) {
    throwIfRefused(bridge_.set_idle_threshold(setIdleThresholdArguments(seconds)));
}

QMetaObject::Connection ShellBridgeClient::onAction(const QObject* context,
                                                    std::function<void(ShellAction)> callback) {
    return QObject::connect(&bridge_, &ShellBridge::action, context,
                            [callback = std::move(callback)](const QString& payload) {
                                if (payload == kToggle) {
                                    callback(ShellAction::toggle);
                                } else if (payload == kOpenApp) {
                                    callback(ShellAction::open_app);
                                }
                            });
}

QMetaObject::Connection ShellBridgeClient::onIdle(const QObject* context,
                                                  std::function<void(IdleState)> callback) {
    return QObject::connect(&bridge_, &ShellBridge::idle, context,
                            [callback = std::move(callback)](const QString& payload) {
                                callback(payload == kIdle ? IdleState::idle : IdleState::active);
                            });
}

}  // namespace orvanta::desktop
