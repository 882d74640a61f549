#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include "kde_e2e/fake_keyboard.h"
#include "platform/global_hotkeys.h"
#include "shell/hotkeys.h"
#include "support/process_events_until.h"

namespace orvanta::e2e {
namespace {

using orvanta::testing::processEventsUntil;

const QString kGlobalAccel = QStringLiteral("org.kde.kglobalaccel");

QDBusMessage callGlobalAccel(const QString& path, const QString& interface, const QString& method,
                             const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kGlobalAccel, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

// Whether kwin's shortcut registry holds a shortcut by this name, in any program's list: the
// portal puts the bound ones there.
bool registryHolds(const QString& shortcut) {
    QList<QDBusObjectPath> components;
    callGlobalAccel("/kglobalaccel", "org.kde.KGlobalAccel", "allComponents")
            .arguments()
            .value(0)
            .value<QDBusArgument>() >>
        components;
    for (const QDBusObjectPath& component : components) {
        const QDBusMessage names = callGlobalAccel(
            component.path(), "org.kde.kglobalaccel.Component", "shortcutNames", {"default"});
        if (names.arguments().value(0).toStringList().contains(shortcut)) return true;
    }
    return false;
}

// KDE's portal (5.27) binds the program's shortcuts in kwin's registry without a dialog; the
// combination typed on the keyboard comes back as one press of the toggle.
TEST(KdeShortcutsE2E, ThePortalBindsTheToggleAndTheTypedCombinationTogglesOnce) {
    std::optional<std::string> unavailable;
    int toggles = 0;
    int shows = 0;
    const auto hotkeys = platform::installGlobalHotkeys(
        [&](const platform::Hotkey& hotkey, platform::KeyState state) {
            shell::handleHotkey(hotkey, state, {[&] { ++toggles; }, [&] { ++shows; }});
        },
        [&](const std::string& reason) { unavailable = reason; });
    shell::registerHotkeys(*hotkeys);
    const QString toggle = QString::fromStdString(platform::hotkeyText(shell::kToggleHotkey));
    ASSERT_TRUE(processEventsUntil([&] { return registryHolds(toggle); }, 10'000))
        << (unavailable ? *unavailable : "no answer from the portal");

    FakeKeyboard keyboard;
    ASSERT_EQ(keyboard.error(), "");
    keyboard.tap({KEY_LEFTSHIFT});  // the first key can be lost
    keyboard.tap({KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_S});
    EXPECT_TRUE(processEventsUntil([&] { return toggles == 1; }));
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(unavailable, std::nullopt);
}

}  // namespace
}  // namespace orvanta::e2e
