#pragma once

// One running copy per user and identifier. The running copy holds a lock file and listens on a
// local socket that only its user can reach; a later launch hands its arguments and working
// directory over and ends. Claiming and handing over need an application object but no display.

#include <functional>
#include <memory>

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

namespace orvanta::shell {

struct Launch {
    QStringList arguments;
    QString workingDirectory;
};

// The user's own folder for the lock file and, on Unix, the socket.
QString singleInstanceDirectory();

class SingleInstance : public QObject {
public:
    using LaunchHandler = std::function<void(const Launch&)>;

    // `directory` must belong to the user alone.
    SingleInstance(QString directory, QString identifier);
    ~SingleInstance() override;

    // True when this process is now the running copy; false when the running copy took this
    // launch over. Throws std::runtime_error when neither happens in time.
    bool claimOrHandOver(const Launch& launch);
    // Once claimed: takes the later launches, which wait for this while it has not happened.
    // Throws std::runtime_error when the socket cannot be set up.
    void listen(LaunchHandler onLaterLaunch);

private:
    bool handOver(const Launch& launch);
    void acceptLaunches();

    QString serverName_;
    QLockFile lock_;
    LaunchHandler onLaterLaunch_;
    QLocalServer server_;
};

}  // namespace orvanta::shell
