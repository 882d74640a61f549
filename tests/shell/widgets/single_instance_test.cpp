#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <optional>
#include <string>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include "shell/single_instance.h"
#include "support/file_modes.h"
#include "support/manual_timers.h"
#include "support/process_events_until.h"
#include "support/qt_printers.h"

namespace orvanta::shell {
namespace {

using orvanta::testing::processEventsUntil;

const QString kIdentifier = QStringLiteral("test.orvanta");

class SingleInstanceTest : public ::testing::Test {
protected:
    QString socketPath() const { return directory.path() + "/" + kIdentifier + ".socket"; }

    // A raw client of the running copy, for launches the program itself never sends.
    void sendRaw(const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        ASSERT_TRUE(socket.waitForConnected(1'000));
        socket.write(bytes);
        ASSERT_TRUE(socket.waitForBytesWritten(1'000));
        // The running copy hangs up on what it will not read.
        EXPECT_TRUE(
            processEventsUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    }

    // Claims, then takes later launches as the program does.
    void claimAndListen() {
        ASSERT_TRUE(running.claimOrHandOver({{"orvanta"}, "/"}));
        running.listen([this](const Launch& launch) { launches.push_back(launch); });
    }

    QTemporaryDir directory;
    std::vector<Launch> launches;
    int64_t wall = 0;
    std::shared_ptr<orvanta::testing::ManualTimers> timers =
        std::make_shared<orvanta::testing::ManualTimers>(wall);
    SingleInstance running{directory.path(), kIdentifier, timers};
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsAndFolderToTheRunningCopy) {
    claimAndListen();

    const Launch later{{"orvanta", "--minimized", "orvanta://link/?code=\u00e9"}, "/home/me"};
    std::future<bool> claimed = std::async(std::launch::async, [&] {
        SingleInstance second(directory.path(), kIdentifier, timers);
        return second.claimOrHandOver(later);
    });
    ASSERT_TRUE(processEventsUntil([&] { return !launches.empty(); }));
    EXPECT_FALSE(claimed.get());
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].arguments, later.arguments);
    EXPECT_EQ(launches[0].workingDirectory, later.workingDirectory);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedCopyIsReplaced) {
    QFile leftOver(socketPath());
    ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly));
    leftOver.close();
    claimAndListen();
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    EXPECT_TRUE(socket.waitForConnected(1'000));
}

TEST_F(SingleInstanceTest, OversizedAndMalformedLaunchesAreDropped) {
    claimAndListen();
    QByteArray oversized(4, '\0');
    qToBigEndian<quint32>(2u << 20, oversized.data());
    sendRaw(oversized);

    const QByteArray notALaunch = R"({"arguments":[1],"workingDirectory":"/"})";
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(notALaunch.size()), frame.data());
    sendRaw(frame + notALaunch);
    EXPECT_TRUE(launches.empty());
}

// A client of the same user that connects and then sends nothing, or stops halfway through
// a launch, is hung up on once its time is up instead of being held for good.
TEST_F(SingleInstanceTest, AConnectionThatSendsNoWholeLaunchIsClosedWhenItsTimeIsUp) {
    claimAndListen();
    const QByteArray launch = R"({"arguments":["orvanta"],"workingDirectory":"/"})";
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(launch.size()), frame.data());
    for (const QByteArray& sent : {QByteArray(), frame.left(2), frame + launch.left(10)}) {
        QLocalSocket client;
        client.connectToServer(socketPath());
        ASSERT_TRUE(client.waitForConnected(1'000));
        client.write(sent);
        ASSERT_TRUE(sent.isEmpty() || client.waitForBytesWritten(1'000));
        // Taken, the connection is given its deadline, and is held until then.
        ASSERT_TRUE(processEventsUntil([&] { return !timers->empty(); })) << sent.size();
        QCoreApplication::processEvents();
        EXPECT_EQ(client.state(), QLocalSocket::ConnectedState) << sent.size();

        ASSERT_TRUE(timers->fireNext());
        EXPECT_TRUE(processEventsUntil([&] {
            return client.state() == QLocalSocket::UnconnectedState;
        })) << sent.size();
    }
    EXPECT_TRUE(launches.empty());
}

// The folder of the lock and the socket: the runtime folder Qt names when it is this user's
// alone, else a folder of the program's own in the temporary folder, made owner-only. One found
// there that is not a folder of this user alone (a link, a file, one others may enter, another
// user's) is refused rather than used.
class SecuritySingleInstanceDirectory : public ::testing::Test {
protected:
    ~SecuritySingleInstanceDirectory() override {
        restore("TMPDIR", temporary_);
        restore("XDG_RUNTIME_DIR", runtime_);
    }

    static std::optional<QByteArray> saved(const char* name) {
        return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<QByteArray>& value) {
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }

    const std::optional<QByteArray> temporary_ = saved("TMPDIR");
    const std::optional<QByteArray> runtime_ = saved("XDG_RUNTIME_DIR");
    // Made before TMPDIR changes: each case's temporary folder lies in it.
    QTemporaryDir folders;
};

TEST_F(SecuritySingleInstanceDirectory, OnlyAFolderOfThisUserAloneIsUsed) {
    const bool root = geteuid() == 0;
    const QString user = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
    constexpr uid_t kOtherUser = 65534;
    const auto makeFolder = [](const QString& path, QFile::Permissions permissions) {
        ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
        ASSERT_TRUE(QFile::setPermissions(path, permissions)) << path.toStdString();
    };
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions everyoneEnters =
        ownerOnly | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const auto giveAway = [](const QString& path) {
        ASSERT_EQ(lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0)
            << path.toStdString();
    };

    enum class Expect { xdgFolder, ownFolder, refused };
    struct Case {
        const char* what;
        bool needsRoot;
        bool withXdg;
        // Given the temporary folder, Qt's fallback (runtime-<user>) and ours (orvanta-<uid>).
        std::function<void(const QString& temp, const QString& qts, const QString& ours)> arrange;
        Expect expect;
    };
    const Case cases[] = {
        {"XDG_RUNTIME_DIR of this user alone", false, true,
         [&](const QString& temp, const QString&, const QString&) {
             makeFolder(temp + "/xdg", ownerOnly);
         },
         Expect::xdgFolder},
        {"Qt's fallback open to others", false, false,
         [&](const QString&, const QString& qts, const QString&) {
             makeFolder(qts, everyoneEnters);
         },
         Expect::ownFolder},
        {"Qt's fallback of another user", true, false,
         [&](const QString&, const QString& qts, const QString&) {
             makeFolder(qts, ownerOnly);
             giveAway(qts);
         },
         Expect::ownFolder},
        {"ours made by an earlier run", false, false,
         [&](const QString&, const QString& qts, const QString& ours) {
             makeFolder(qts, everyoneEnters);
             makeFolder(ours, ownerOnly);
         },
         Expect::ownFolder},
        {"ours a link to a folder of this user alone", false, false,
         [&](const QString& temp, const QString& qts, const QString& ours) {
             makeFolder(qts, everyoneEnters);
             makeFolder(temp + "/elsewhere", ownerOnly);
             ASSERT_TRUE(QFile::link(temp + "/elsewhere", ours));
         },
         Expect::refused},
        {"ours open to others", false, false,
         [&](const QString&, const QString& qts, const QString& ours) {
             makeFolder(qts, everyoneEnters);
             makeFolder(ours, everyoneEnters);
         },
         Expect::refused},
        {"ours of another user", true, false,
         [&](const QString&, const QString& qts, const QString& ours) {
             makeFolder(qts, everyoneEnters);
             makeFolder(ours, ownerOnly);
             giveAway(ours);
         },
         Expect::refused},
        {"ours a file", false, false,
         [&](const QString&, const QString& qts, const QString& ours) {
             makeFolder(qts, everyoneEnters);
             QFile file(ours);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         Expect::refused},
    };
    ASSERT_TRUE(folders.isValid());
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;  // making another user's folder needs root
        const QString temp = folders.filePath(QString::number(++made));
        makeFolder(temp, ownerOnly);
        const QString qts = temp + "/runtime-" + user;
        const QString ours = temp + "/orvanta-" + QString::number(geteuid());
        c.arrange(temp, qts, ours);
        qputenv("TMPDIR", QFile::encodeName(temp));
        if (c.withXdg) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(temp + "/xdg"));
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }

        if (c.expect == Expect::refused) {
            try {
                const QString used = singleInstanceDirectory();
                ADD_FAILURE() << "used " << used.toStdString();
            } catch (const std::runtime_error& refused) {
                EXPECT_NE(std::string(refused.what()).find(ours.toStdString()), std::string::npos)
                    << refused.what();
            }
            continue;
        }
        const QString expected = c.expect == Expect::xdgFolder ? temp + "/xdg" : ours;
        EXPECT_EQ(singleInstanceDirectory(), expected);
        EXPECT_EQ(orvanta::testing::modeOf(expected.toStdString()), "700");
    }
}

}  // namespace
}  // namespace orvanta::shell
