#pragma once

// One running copy per user and identifier. The running copy holds a lock file and listens on a
// local socket that only its user can reach; a later launch hands its arguments and working
// directory over and ends.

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
    SingleInstance(QString directory, QString identifier, LaunchHandler onLaterLaunch);
    ~SingleInstance() override;

    // True when this process is now the running copy; false when the running copy took this
    // launch over. Throws std::runtime_error when neither happens in time.
    bool claimOrHandOver(const Launch& launch);

private:
    void listen();
    bool handOver(const Launch& launch);
    void acceptLaunches();

    QString serverName_;
    QLockFile lock_;
    LaunchHandler onLaterLaunch_;
    QLocalServer server_;
};

}  // namespace orvanta::shell
