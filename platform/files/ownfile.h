#pragma once
#include <QFile>
#include <QString>

namespace platform {

// Opens `path` for reading and appending, made when missing, only if it is a regular file of
// this user's own: never through a symbolic link, never a FIFO or a device (which would block
// or take the bytes somewhere else), without waiting on it. False leaves `file` closed.
bool openOwnFileForAppend(QFile& file, const QString& path);

} // namespace platform
