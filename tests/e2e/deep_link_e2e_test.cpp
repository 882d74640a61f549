// Links opened as browsers open them: the real xdg-open, in its generic mode, finds the program
// through the desktop entry and mimeapps.list the program wrote in the user's folders at its
// start, wherever the program is installed.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "e2e/shell_process.h"
#include "e2e/waiting.h"
#include "e2e/x11_probe.h"

namespace orvanta::e2e {
namespace {

struct Install {
    const char* name;
    const char* folder;
};

void PrintTo(const Install& c, std::ostream* out) {
    *out << c.name;
}

// A process started by xdg-open, found by the program it runs and the link among its
// arguments.
std::optional<qint64> processOf(const QString& program, const QString& link) {
    for (const QString& pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs)) {
        if (QFile::symLinkTarget("/proc/" + pid + "/exe") != program) continue;
        QFile commandLine("/proc/" + pid + "/cmdline");
        if (commandLine.open(QIODevice::ReadOnly) &&
            commandLine.readAll().split('\0').contains(link.toUtf8())) {
            return pid.toLongLong();
        }
    }
    return std::nullopt;
}

class XdgOpenE2E : public testing::TestWithParam<Install> {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("xdg-open").isEmpty()) {
            GTEST_SKIP() << "xdg-open is not installed (scripts/bootstrap installs it)";
        }
        // A hard link is the program itself at another path: the build folder and this one
        // share a file system.
        const QString folder = install.path() + '/' + GetParam().folder;
        ASSERT_TRUE(QDir().mkpath(folder));
        program = folder + "/orvanta";
        std::error_code error;
        std::filesystem::create_hard_link(ORVANTA_BINARY, QFile::encodeName(program).toStdString(),
                                          error);
        ASSERT_FALSE(error) << error.message();
    }

    // xdg-open as a browser runs it, given `link`; it reports the mode it chose.
    void startXdgOpen(QProcess& xdgOpen, const QString& link) {
        endWithTheTests(xdgOpen);
        QProcessEnvironment environment = home.environment();
        environment.insert("XDG_UTILS_DEBUG_LEVEL", "2");
        xdgOpen.setProcessEnvironment(environment);
        xdgOpen.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        xdgOpen.start("xdg-open", {link});
        ASSERT_TRUE(xdgOpen.waitForStarted(kWaitMs));
    }

    QTemporaryDir install{ORVANTA_TESTS_BINARY_DIR "/install-XXXXXX"};
    QString program;
    TestHome home;
    X11Probe probe;
};

TEST_P(XdgOpenE2E, GenericModeHandsTheLinkToTheRunningProgramOrStartsIt) {
    const QString link = "orvanta://link?code=" + QString(64, u'e');
    ShellProcess running(home, program);
    running.start({"--minimized"});
    // The scheme is registered before the tray icon shows.
    ASSERT_TRUE(waitUntil([&] { return probe.trayIcon(running.pid()).has_value(); }));

    QProcess handOver;
    startXdgOpen(handOver, link);
    ASSERT_TRUE(handOver.waitForFinished(kWaitMs));
    const QString report = QString::fromUtf8(handOver.readAllStandardError());
    EXPECT_TRUE(report.contains("Selected DE generic")) << report.toStdString();
    EXPECT_EQ(handOver.exitCode(), 0) << report.toStdString();
    EXPECT_TRUE(running.waitForLines("orvanta-trace: deep-link://new-url orvanta://link"));
    running.kill();

    // With no copy running, the link starts one.
    QProcess start;
    startXdgOpen(start, link);
    std::optional<qint64> started;
    EXPECT_TRUE(waitUntil([&] {
        started = processOf(program, link);
        return started && probe.trayIcon(*started).has_value();
    })) << QString::fromUtf8(start.readAllStandardError()).toStdString();
    if (started) ::kill(pid_t(*started), SIGKILL);
    EXPECT_TRUE(start.waitForFinished(kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Installs, XdgOpenE2E,
                         testing::Values(Install{"plain", "apps"}, Install{"space", "My Apps"},
                                         Install{"quote", "Bob's \"apps\""},
                                         Install{"shell_characters", "$(x) 100%u; #1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvanta::e2e
