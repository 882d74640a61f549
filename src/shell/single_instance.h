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

#include "base/timers.h"

namespace orvanta::shell {

struct Launch {
    QStringList arguments;
    QString workingDirectory;
};

// The user's own folder for the lock file and, on Unix, the socket: the runtime folder when it
// is the user's alone, else "orvanta-<uid>" in the temporary folder, made owner-only. Throws
// std::runtime_error when that one is there but not the user's alone.
QString singleInstanceDirectory();

class SingleInstance : public QObject {
public:
    using LaunchHandler = std::function<void(const Launch&)>;

    // `directory` must belong to the user alone. `timers` time the later launches' connections.
    SingleInstance(QString directory, QString identifier,
                   std::shared_ptr<base::TimerFacility> timers);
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
    std::shared_ptr<base::TimerFacility> timers_;
    LaunchHandler onLaterLaunch_;
    QLocalServer server_;
};

}  // namespace orvanta::shell
