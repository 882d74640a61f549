// Who else on the machine may read the server's files: no one. The folder, its database and
// the signing secret are made for their owner alone, and the server does not start with a
// secret others can read.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>

#include "admin.h"
#include "dev_server.h"
#include "support/file_modes.h"

namespace orvanta::devserver {
namespace {

using orvanta::testing::modeOf;
using orvanta::testing::ScopedUmask;

std::string at(const QString& folder, const char* name) {
    return (folder + "/" + name).toStdString();
}

TEST(SecurityServerFiles, TheFolderDatabaseAndSecretAreTheOwnersAlone) {
    QTemporaryDir dir;
    const ScopedUmask noMask(0);
    ServerOptions options;
    options.dataDir = dir.path() + "/new/server";
    {
        DevServer server(options);
        EXPECT_EQ(modeOf(options.dataDir.toStdString()), "700");
        for (const char* file : {"devserver.sqlite3", "devserver.sqlite3-wal",
                                 "devserver.sqlite3-shm", "jwt-secret"}) {
            EXPECT_EQ(modeOf(at(options.dataDir, file)), "600") << file;
        }
    }

    // What an earlier version left open is closed when the server next opens it.
    std::filesystem::permissions(options.dataDir.toStdString(), std::filesystem::perms(0755));
    std::filesystem::permissions(at(options.dataDir, "devserver.sqlite3"),
                                 std::filesystem::perms(0644));
    { DevServer server(options); }
    EXPECT_EQ(modeOf(options.dataDir.toStdString()), "700");
    EXPECT_EQ(modeOf(at(options.dataDir, "devserver.sqlite3")), "600");

    // A secret or demo password others could read is refused, not quietly tightened: it may
    // have been read already.
    struct Case {
        const char* file;
        unsigned mode;
    };
    runAdmin({options.dataDir, {}}, {QStringLiteral("seed-demo")});
    for (const Case c :
         {Case{"jwt-secret", 0640}, Case{"jwt-secret", 0604}, Case{"demo-password", 0644}}) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.mode));
        std::filesystem::permissions(at(options.dataDir, c.file), std::filesystem::perms(c.mode));
        EXPECT_THROW(DevServer server(options), std::runtime_error);
        std::filesystem::permissions(at(options.dataDir, c.file), std::filesystem::perms(0600));
        EXPECT_NO_THROW(DevServer server(options));
    }
}

TEST(SecurityServerFiles, TheDemoPasswordIsNeverWrittenThroughALink) {
    QTemporaryDir dir;
    const QString data = dir.path() + "/server";
    std::filesystem::create_directories(data.toStdString());
    const std::string elsewhere = at(dir.path(), "elsewhere");
    {
        QFile victim(QString::fromStdString(elsewhere));
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("keep me\n");
    }
    std::filesystem::create_symlink(elsewhere, at(data, "demo-password"));

    ASSERT_EQ(runAdmin({data, {}}, {QStringLiteral("seed-demo")}), 0);
    QFile victim(QString::fromStdString(elsewhere));
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "keep me\n");
    EXPECT_FALSE(std::filesystem::is_symlink(at(data, "demo-password")));
    EXPECT_EQ(modeOf(at(data, "demo-password")), "600");
    QFile password(demoPasswordFile(data));
    ASSERT_TRUE(password.open(QIODevice::ReadOnly));
    EXPECT_EQ(password.readAll().trimmed().size(), 16);
}

}  // namespace
}  // namespace orvanta::devserver
