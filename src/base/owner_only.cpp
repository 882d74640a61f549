#include "base/owner_only.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace orvanta::base {

bool makeOwnerOnlyFolder(const QString& path) {
#ifdef Q_OS_UNIX
    const QByteArray folder = QFile::encodeName(QDir::cleanPath(path));
    // Missing folders on the way are made owner-only too, as the XDG base folders should be;
    // existing ones are left as they are.
    for (qsizetype slash = folder.indexOf('/', 1); slash >= 0;
         slash = folder.indexOf('/', slash + 1)) {
        if (::mkdir(folder.left(slash).constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return false;
    return ::chmod(folder.constData(), 0700) == 0;
#else
    return QDir().mkpath(path);
#endif
}

bool makeOwnerOnlyFile(const QString& path) {
#ifdef Q_OS_UNIX
    // Created with its mode, never readable by others for a moment; one made looser is tightened
    // through the same descriptor.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool tightened = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return tightened;
#else
    QFile file(path);
    return file.open(QIODevice::ReadWrite);
#endif
}

bool replaceOwnerOnlyFile(const QString& path, QByteArrayView content) {
    if (!makeOwnerOnlyFolder(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    // QSaveFile gives a new file the umask's mode: owner-only before a byte is written, while the
    // folder keeps everyone else out meanwhile.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    file.write(content.data(), content.size());
    return file.commit();
}

#ifdef Q_OS_UNIX
bool isOwnerOnlyFolder(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

bool createOwnerOnlyFile(const QString& path, QByteArrayView content) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The umask may have taken bits away, never added them: 0600 or less, fixed to 0600.
    bool written = ::fchmod(fd, 0600) == 0;
    for (qsizetype at = 0; written && at < content.size();) {
        const ssize_t n =
            ::write(fd, content.data() + at, static_cast<size_t>(content.size() - at));
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        at += std::max<ssize_t>(n, 0);
    }
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    return written;
}

bool isOwnerOnlyFile(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & 077) == 0;
}
#endif

}  // namespace orvanta::base
