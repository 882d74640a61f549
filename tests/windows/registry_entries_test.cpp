#include <gtest/gtest.h>

#include "platform/launch_at_login.h"
#include "platform/url_scheme.h"
#include "win32_test_support.h"

namespace orvanta::platform {
namespace {

const std::wstring kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kExecutable = L"C:\\Program Files\\Orvanta Test\\orvanta.exe";

class RegistryEntries : public testing::Test {
protected:
    const AppEntry app{"Orvanta", "orvanta", utf8Text(kExecutable)};
};

TEST_F(RegistryEntries, LaunchAtLoginAddsAndRemovesARunValueThatStartsTheProgramMinimized) {
    const auto launchAtLogin = createLaunchAtLogin(app, {"--minimized"});
    EXPECT_FALSE(launchAtLogin->isEnabled());

    EXPECT_EQ(launchAtLogin->enable(), std::nullopt);
    EXPECT_TRUE(launchAtLogin->isEnabled());
    const std::optional<std::wstring> command = readString(HKEY_CURRENT_USER, kRunKey, L"Orvanta");
    ASSERT_TRUE(command);
    EXPECT_EQ(splitCommandLine(*command), (std::vector<std::wstring>{kExecutable, L"--minimized"}));
    // Enabling again changes nothing.
    EXPECT_EQ(launchAtLogin->enable(), std::nullopt);
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kRunKey, L"Orvanta"), command);

    EXPECT_EQ(launchAtLogin->disable(), std::nullopt);
    EXPECT_FALSE(launchAtLogin->isEnabled());
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kRunKey, L"Orvanta"), std::nullopt);
    // A value that is already gone counts as disabled.
    EXPECT_EQ(launchAtLogin->disable(), std::nullopt);
}

// Windows reads these through HKEY_CLASSES_ROOT, its merged view of the user's and the machine's
// classes; Wine 8 has no such view, so the test reads the user's key itself.
TEST_F(RegistryEntries, UrlSchemeIsAUrlProtocolOpenedWithTheLinkAsItsOneArgument) {
    const std::wstring key = L"Software\\Classes\\orvanta";
    for (int registration = 0; registration < 2; ++registration) {  // again at every start
        ASSERT_EQ(registerUrlScheme(app, "orvanta"), std::nullopt);
        EXPECT_EQ(readString(HKEY_CURRENT_USER, key, L""), L"URL:Orvanta");
        EXPECT_EQ(readString(HKEY_CURRENT_USER, key, L"URL Protocol"), L"");
        const std::optional<std::wstring> command =
            readString(HKEY_CURRENT_USER, key + L"\\shell\\open\\command", L"");
        ASSERT_TRUE(command);
        // Windows puts the link in place of %1 as it is; the quotes keep it one argument.
        EXPECT_EQ(splitCommandLine(*command), (std::vector<std::wstring>{kExecutable, L"%1"}));
    }
}

}  // namespace
}  // namespace orvanta::platform
