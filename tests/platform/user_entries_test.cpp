/*
 * Checks what launching at login and registering the URL scheme leave in the user's folders. The
 * fixture points the XDG variables into a temporary home, then each test calls the platform
 * functions and reads back the entries, mimeapps.list and the link to the program. The variables
 * belong to the whole process, so these tests cannot share a process with others running at the
 * same time.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/launch_at_login.h"
#include "platform/url_scheme.h"
#include "support/qt_printers.h"

namespace orvanta::platform {
namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Points the user's configuration and data folders into a temporary folder.
class UserEntries : public testing::Test {
protected:
    // The members below are initialized before this body runs, so config and data already hold
    // their paths.
    UserEntries() {
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        qputenv("XDG_DATA_HOME", data.toUtf8());
    }
    ~UserEntries() override {
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
    }

    // Must stay the first member: config and data are built from its path.
    QTemporaryDir home;
    QString config = home.path() + "/config";
    QString data = home.path() + "/data";
    // The space in the path is what makes the scheme tests need a link or quotes.
    const AppEntry app{"Orvanta", "orvanta", "/opt/my apps/orvanta"};
};

TEST_F(UserEntries, LaunchAtLoginWritesAndRemovesAnAutostartEntry) {
    const auto launchAtLogin = createLaunchAtLogin(app, {"--minimized"});
    const QString entry = config + "/autostart/orvanta.desktop";
    EXPECT_FALSE(launchAtLogin->isEnabled());

    ASSERT_EQ(launchAtLogin->enable(), std::nullopt);
    EXPECT_TRUE(launchAtLogin->isEnabled());
    EXPECT_EQ(readAll(entry),
              "[Desktop Entry]\nType=Application\nName=Orvanta\n"
              "Exec=\"/opt/my apps/orvanta\" --minimized\nX-GNOME-Autostart-enabled=true\n");

    ASSERT_EQ(launchAtLogin->disable(), std::nullopt);
    EXPECT_FALSE(launchAtLogin->isEnabled());
    EXPECT_FALSE(QFile::exists(entry));
    // Disabling again succeeds: an entry that is already gone is no error.
    EXPECT_EQ(launchAtLogin->disable(), std::nullopt);
}

TEST_F(UserEntries, LaunchAtLoginThatCannotBeWrittenFailsAndStaysOff) {
    QFile blocker(config);  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto launchAtLogin = createLaunchAtLogin(app, {"--minimized"});
    // A true result holds an error here; success would be std::nullopt.
    EXPECT_TRUE(launchAtLogin->enable());
    EXPECT_FALSE(launchAtLogin->isEnabled());
}

TEST_F(UserEntries, TheSchemeGetsAHandlerEntryMadeTheUsersDefault) {
    ASSERT_EQ(registerUrlScheme(app, "orvanta"), std::nullopt);
    // The path holds a space: the entry names a link to it.
    const QString link = data + "/orvanta/bin/orvanta";
    EXPECT_EQ(readAll(data + "/applications/orvanta.desktop"),
              "[Desktop Entry]\nType=Application\nName=Orvanta\nExec=" + link +
                  " %u\nNoDisplay=true\nMimeType=x-scheme-handler/orvanta;\n");
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), "/opt/my apps/orvanta");
    EXPECT_EQ(readAll(config + "/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/orvanta=orvanta.desktop;\n");
    // Registering again must succeed with the link already in place and leave its target as it
    // was.
    EXPECT_EQ(registerUrlScheme(app, "orvanta"), std::nullopt);  // at every start
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), "/opt/my apps/orvanta");
}

// The first registration creates the link; the second, for a path without a space, names the
// program directly and must remove that link.
TEST_F(UserEntries, AProgramMovedToAPlainPathIsNamedAsItIsAndItsLinkGoes) {
    ASSERT_EQ(registerUrlScheme(app, "orvanta"), std::nullopt);
    ASSERT_EQ(registerUrlScheme({"Orvanta", "orvanta", "/opt/orvanta/orvanta"}, "orvanta"),
              std::nullopt);
    EXPECT_TRUE(readAll(data + "/applications/orvanta.desktop")
                    .contains("\nExec=/opt/orvanta/orvanta %u\n"));
    // Asks for the link itself, since exists() follows a link and would also answer false for one
    // whose target is missing.
    EXPECT_FALSE(QFileInfo(data + "/orvanta/bin/orvanta").isSymLink());
}

TEST_F(UserEntries, WhereNoLinkHasAPlainPathTheEntryQuotesTheProgram) {
    // With a space in the data folder, the link's own path would need quotes too, so a link gains
    // nothing and the entry quotes the program's path.
    const QString spaced = home.path() + "/my data";
    // Replaces the fixture's value; the destructor unsets the variable either way.
    qputenv("XDG_DATA_HOME", spaced.toUtf8());
    ASSERT_EQ(registerUrlScheme(app, "orvanta"), std::nullopt);
    EXPECT_TRUE(readAll(spaced + "/applications/orvanta.desktop")
                    .contains("\nExec=\"/opt/my apps/orvanta\" %u\n"));
    EXPECT_FALSE(QFileInfo::exists(spaced + "/orvanta/bin/orvanta"));
}

}  // namespace
}  // namespace orvanta::platform
