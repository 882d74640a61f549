/*
 * Runs the program as a child process in a home of its own and collects what it writes to standard
 * error. TestHome makes the folders and the environment, and ShellProcess copies that environment
 * when it is built, so a variable must be changed before start(). The counting and waiting methods
 * go through lines(), which adds new output to error_, so a count covers everything read so far.
 */
#include "e2e/shell_process.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "e2e/waiting.h"

namespace orvanta::e2e {

TestHome::TestHome() {
    QDir().mkpath(home());
    QDir().mkpath(runtime());
    QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment TestHome::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The two XDG folders would take precedence over HOME and lead the program out of the test's
    // home.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "QT_QPA_PLATFORM", "XDG_CURRENT_DESKTOP",
          "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
          "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP", "BROWSER"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert("HOME", home());
    environment.insert("XDG_RUNTIME_DIR", runtime());
    environment.insert("ORVANTA_TRACE_EVENTS", "1");
    // No backend unless a test starts one, and no keychain service on the test bus.
    environment.insert("ORVANTA_BACKEND_URL", "http://127.0.0.1:1/");
    environment.insert("ORVANTA_SECRET_STORE", "file");
    return environment;
}

ShellProcess::ShellProcess(const TestHome& home, const QString& program) : program_(program) {
    endWithTheTests(process_);
    process_.setProcessEnvironment(home.environment());
    process_.setWorkingDirectory(home.home());
    process_.setStandardOutputFile(QProcess::nullDevice());
}

ShellProcess::~ShellProcess() {
    kill();
}

void ShellProcess::setEnvironmentVariable(const QString& name, const QString& value) {
    QProcessEnvironment environment = process_.processEnvironment();
    environment.insert(name, value);
    process_.setProcessEnvironment(environment);
}

void ShellProcess::removeEnvironmentVariable(const QString& name) {
    QProcessEnvironment environment = process_.processEnvironment();
    environment.remove(name);
    process_.setProcessEnvironment(environment);
}

void ShellProcess::start(const QStringList& arguments) {
    process_.start(program_, arguments);
    ASSERT_TRUE(process_.waitForStarted(kWaitMs)) << process_.errorString().toStdString();
}

QStringList ShellProcess::lines() {
    // Takes in what the program has written by now, without an event loop.
    process_.waitForReadyRead(0);
    // Reading empties the process's buffer, so the text is appended to keep earlier lines
    // countable.
    error_ += QString::fromUtf8(process_.readAllStandardError());
    return error_.split(u'\n', Qt::SkipEmptyParts);
}

int ShellProcess::countLines(const QString& text) {
    return static_cast<int>(lines().filter(text).size());
}

bool ShellProcess::waitForLines(const QString& text, int count) {
    const bool reached = waitUntil([&] {
        process_.waitForReadyRead(20);
        // More lines than asked for also pass: with 4 written, a wait for 3 succeeds. A test that
        // needs an exact number checks countLines() afterwards.
        return countLines(text) >= count;
    });
    if (!reached) ADD_FAILURE() << "stderr so far:\n" << lines().join(u'\n').toStdString();
    return reached;
}

bool ShellProcess::waitForExit(int status) {
    // The exit code means nothing after a crash, so a normal exit is checked first.
    return process_.waitForFinished(kWaitMs) && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == status;
}

void ShellProcess::kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    // Waits until the process is really gone, so that a copy started next does not meet it still
    // running.
    process_.waitForFinished(kWaitMs);
}

void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // Waiting keeps the input of successive calls in order. A failed ASSERT leaves only this
    // function; the calling test goes on.
    ASSERT_TRUE(process.waitForFinished(kWaitMs));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

}  // namespace orvanta::e2e
