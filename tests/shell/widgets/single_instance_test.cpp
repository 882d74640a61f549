#include <gtest/gtest.h>

#include <future>

#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include "shell/single_instance.h"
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
    SingleInstance running{directory.path(), kIdentifier};
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsAndFolderToTheRunningCopy) {
    claimAndListen();

    const Launch later{{"orvanta", "--minimized", "orvanta://link/?code=\u00e9"}, "/home/me"};
    std::future<bool> claimed = std::async(std::launch::async, [&] {
        SingleInstance second(directory.path(), kIdentifier);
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

}  // namespace
}  // namespace orvanta::shell
