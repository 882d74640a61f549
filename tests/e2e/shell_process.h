#pragma once

// The real `orvanta` program, run under the test desktop with a home of its own and its event
// trace on (ORVANTA_TRACE_EVENTS=1).

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace orvanta::e2e {

// A user's home and runtime folder, shared by the copies a test starts. Its environment names
// no desktop that xdg-open knows, as on a bare window manager: xdg-open opens links there in its
// generic mode, from the user's desktop entries and mimeapps.list alone.
class TestHome {
public:
    TestHome();
    QString home() const { return directory_.path() + "/home"; }
    QString runtime() const { return directory_.path() + "/run"; }
    QProcessEnvironment environment() const;

private:
    QTemporaryDir directory_;
};

class ShellProcess {
public:
    // `program`: another copy of orvanta, such as one installed elsewhere.
    explicit ShellProcess(const TestHome& home, const QString& program = ORVANTA_BINARY);
    ~ShellProcess();

    void setEnvironmentVariable(const QString& name, const QString& value);
    void removeEnvironmentVariable(const QString& name);
    void start(const QStringList& arguments);
    qint64 pid() const { return process_.processId(); }
    bool isRunning() const { return process_.state() == QProcess::Running; }

    // Lines written to standard error so far.
    QStringList lines();
    int countLines(const QString& text);
    // Waits until `count` lines containing `text` have been written.
    bool waitForLines(const QString& text, int count = 1);

    // Waits for the end; true when the program ended by itself with `status`.
    bool waitForExit(int status);
    void kill();

private:
    QString program_;
    QProcess process_;
    QString error_;
};

// Runs xdotool and waits for it.
void xdotool(const QStringList& arguments);

}  // namespace orvanta::e2e
