#include <gtest/gtest.h>

#include <vector>

#include "contracts/json.h"
#include "desktop/shell_bridge_client.h"
#include "recording_bridge.h"
#include "support/qt_printers.h"

namespace orvanta::desktop {
namespace {

TEST(ShellBridgeClient, CallsEachCommandWithItsNamedArgument) {
    RecordingBridge bridge;
    ShellBridgeClient client(bridge);
    client.setTimer(Timer{5, QStringLiteral("Report"), 0});
    client.setTimer(std::nullopt);
    client.setIdleThreshold(300);
    EXPECT_EQ(bridge.calls,
              (std::vector<std::string>{
                  R"(set_timer {"timer":{"description":"Report","offsetMs":0,"startMs":5}})",
                  R"(set_timer {"timer":null})", R"(set_idle_threshold {"seconds":300})"}));
}

TEST(ShellBridgeClient, ARefusedCommandFailsTheCall) {
    RecordingBridge bridge;
    bridge.refuse = true;
    ShellBridgeClient client(bridge);
    EXPECT_THROW(client.setLabels(Labels{}), ShellCommandError);
}

TEST(ShellBridgeClient, OnActionPassesOnlyToggleAndOpenApp) {
    RecordingBridge bridge;
    std::vector<ShellAction> actions;
    const QObject context;
    const auto connection = ShellBridgeClient(bridge).onAction(
        &context, [&](ShellAction action) { actions.push_back(action); });
    for (const char* payload : {"toggle", "quit", "open_app", "", "TOGGLE"}) {
        emit bridge.action(QString::fromLatin1(payload));
    }
    EXPECT_EQ(actions, (std::vector<ShellAction>{ShellAction::toggle, ShellAction::open_app}));

    QObject::disconnect(connection);
    emit bridge.action(QStringLiteral("toggle"));
    EXPECT_EQ(actions.size(), 2u);
}

TEST(ShellBridgeClient, OnIdleReadsEveryOtherPayloadAsActive) {
    RecordingBridge bridge;
    std::vector<IdleState> states;
    const QObject context;
    ShellBridgeClient(bridge).onIdle(&context, [&](IdleState state) { states.push_back(state); });
    for (const char* payload : {"idle", "active", "inactive", "IDLE"}) {
        emit bridge.idle(QString::fromLatin1(payload));
    }
    EXPECT_EQ(states, (std::vector<IdleState>{IdleState::idle, IdleState::active, IdleState::active,
                                              IdleState::active}));
}

// A listener goes with its context: the bridge outlives what listened to it.
TEST(ShellBridgeClient, AListenerEndsWithItsContext) {
    RecordingBridge bridge;
    int heard = 0;
    {
        const QObject context;
        ShellBridgeClient client(bridge);
        client.onAction(&context, [&](ShellAction) { ++heard; });
        client.onIdle(&context, [&](IdleState) { ++heard; });
        emit bridge.action(QStringLiteral("toggle"));
    }
    emit bridge.action(QStringLiteral("toggle"));
    emit bridge.idle(QStringLiteral("idle"));
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace orvanta::desktop
