#include "shell/single_instance.h"

#include <stdexcept>

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include "base/owner_only.h"
#include "contracts/json.h"
#include "contracts/known_keys.h"
#include "platform/local_peer.h"

namespace orvanta::shell {

namespace {

using contracts::Json;
using contracts::JsonView;
namespace key = contracts::key;

// A launch is a 4-byte big-endian length, then the JSON object
// {"arguments": [text...], "workingDirectory": text}.
constexpr quint32 kMaxLaunchBytes = 1 << 20;
// Also how long a later launch's connection may take to deliver it.
constexpr int kHandOverWaitMs = 5'000;
constexpr int kRetryPauseMs = 50;

QByteArray encodeLaunch(const Launch& launch) {
    contracts::JsonArrayBuilder arguments;
    for (const QString& argument : launch.arguments) arguments.append(argument.toStdString());
    const std::string text =
        contracts::toJsonText(contracts::JsonObjectBuilder()
                                  .set(key::arguments, arguments.build())
                                  .set(key::workingDirectory, launch.workingDirectory.toStdString())
                                  .build());
    QByteArray frame(4, '\0');
    qToBigEndian(static_cast<quint32>(text.size()), frame.data());
    return frame + QByteArray::fromStdString(text);
}

QString qText(JsonView value) {
    const std::string_view text = value.asString();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<Launch> decodeLaunch(const QByteArray& text) {
    const std::optional<Json> json = contracts::tryParseJson(text.toStdString());
    if (!json || !json->isObject()) return std::nullopt;
    const JsonView arguments = json->find(key::arguments);
    const JsonView workingDirectory = json->find(key::workingDirectory);
    if (!arguments.isArray() || !workingDirectory.isString()) return std::nullopt;
    Launch launch{{}, qText(workingDirectory)};
    for (uint32_t i = 0; i < arguments.size(); ++i) {
        if (!arguments.at(i).isString()) return std::nullopt;
        launch.arguments.append(qText(arguments.at(i)));
    }
    return launch;
}

QString serverNameIn(const QString& directory, const QString& identifier) {
#ifdef Q_OS_WIN
    // Pipe names are machine-wide: the user's name keeps users apart, and the peer check keeps
    // out a pipe that someone else made under it.
    Q_UNUSED(directory);
    return identifier + u'-' + qEnvironmentVariable("USERNAME");
#else
    return directory + u'/' + identifier + QStringLiteral(".socket");
#endif
}

}  // namespace

QString singleInstanceDirectory() {
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#else
    // Without XDG_RUNTIME_DIR, Qt answers nothing when the folder it falls back to belongs to
    // someone else, and the lock would be sought at the root.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base::isOwnerOnlyFolder(runtime)) return runtime;
    const QString temporary = QDir::tempPath();
    if (temporary.isEmpty()) {
        throw std::runtime_error("single instance: no runtime folder and no temporary folder");
    }
    const QString own = temporary + QStringLiteral("/orvanta-") + QString::number(::geteuid());
    QDir().mkdir(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Anyone may have made it first, as a link or open to others.
    if (!base::isOwnerOnlyFolder(own)) {
        throw std::runtime_error("single instance: " + own.toStdString() +
                                 " is not a folder of this user alone (mode 0700, not a link)");
    }
    return own;
#endif
}

SingleInstance::SingleInstance(QString directory, QString identifier,
                               std::shared_ptr<base::TimerFacility> timers)
    : serverName_(serverNameIn(directory, identifier)),
      lock_(directory + u'/' + identifier + QStringLiteral(".lock")),
      timers_(std::move(timers)) {
    // Only a lock whose process has died is stale, however old it is.
    lock_.setStaleLockTime(0);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptLaunches);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claimOrHandOver(const Launch& launch) {
    // The lock's holder may be between taking it and listening, or ending: try for a while.
    const QDeadlineTimer deadline(kHandOverWaitMs);
    while (true) {
        if (lock_.tryLock(0)) return true;
        if (lock_.error() != QLockFile::LockFailedError) {
            throw std::runtime_error("cannot create " + lock_.fileName().toStdString());
        }
        if (handOver(launch)) return false;
        if (deadline.hasExpired()) {
            throw std::runtime_error("another copy holds " + lock_.fileName().toStdString() +
                                     " but does not answer");
        }
        QThread::msleep(kRetryPauseMs);
    }
}

void SingleInstance::listen(LaunchHandler onLaterLaunch) {
    onLaterLaunch_ = std::move(onLaterLaunch);
    // A copy that crashed left its socket behind; the lock says it is gone.
    QLocalServer::removeServer(serverName_);
    if (!server_.listen(serverName_)) {
        throw std::runtime_error("single instance: " + server_.errorString().toStdString());
    }
}

bool SingleInstance::handOver(const Launch& launch) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(kRetryPauseMs) ||
        !platform::peerIsSameUser(socket.socketDescriptor())) {
        return false;
    }
    platform::allowPeerToTakeForeground(socket.socketDescriptor());
    socket.write(encodeLaunch(launch));
    if (!socket.waitForBytesWritten(kHandOverWaitMs)) return false;
    // The running copy closes the connection once it has read the launch.
    socket.waitForDisconnected(kHandOverWaitMs);
    return true;
}

void SingleInstance::acceptLaunches() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!platform::peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A launch comes at once: a connection still without one after the hand-over's own wait
        // is dropped, not held for as long as its client likes.
        const base::TimerFacility::Handle deadline = timers_->set(
            [socket] {
                socket->abort();
                socket->deleteLater();
            },
            kHandOverWaitMs);
        connect(socket, &QObject::destroyed, this,
                [timers = timers_, deadline] { timers->clear(deadline); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < 4) return;
            const quint32 length = qFromBigEndian<quint32>(socket->peek(4).constData());
            if (length > kMaxLaunchBytes) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return;
            socket->skip(4);
            const std::optional<Launch> launch = decodeLaunch(socket->read(length));
            socket->disconnectFromServer();
            if (launch) onLaterLaunch_(*launch);
        });
    }
}

}  // namespace orvanta::shell
