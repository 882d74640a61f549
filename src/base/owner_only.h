#pragma once

// Folders and files no other user may read: the data folder and everything the program keeps in
// it (time entries, the session, settings), and the single-instance folder. They are made so at
// creation and tightened when an earlier run left them looser. On Windows the user's profile
// folders already keep other users out, and what is made there inherits that.

#include <QByteArrayView>
#include <QString>

namespace orvanta::base {

// Creates `path`, and every missing folder on the way, with mode 0700, or tightens an existing
// `path` to 0700. False when it cannot.
bool makeOwnerOnlyFolder(const QString& path);

// Creates `path` empty with mode 0600 when missing, or tightens an existing file to 0600, its
// content kept. False when it cannot.
bool makeOwnerOnlyFile(const QString& path);

// Replaces the file at `path` by `content` at once (a crash leaves the old content or the new),
// owner-only in an owner-only folder. False when it cannot.
bool replaceOwnerOnlyFile(const QString& path, QByteArrayView content);

#ifdef Q_OS_UNIX
// Whether `path` itself, not a link to it, is a folder of this user with mode 0700.
bool isOwnerOnlyFolder(const QString& path);

// Creates `path` with mode 0600 and `content`. Nothing may be there yet, not even a link (a link
// planted there would have the content written wherever it points). False when it cannot.
bool createOwnerOnlyFile(const QString& path, QByteArrayView content);

// Whether `path` itself, not a link to it, is a plain file that no one but its owner may read or
// write.
bool isOwnerOnlyFile(const QString& path);
#endif

}  // namespace orvanta::base
