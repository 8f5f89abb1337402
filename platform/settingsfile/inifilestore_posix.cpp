#include "platform/settingsfile/inifile.h"
#include "platform/settingsfile/inifilestore.h"
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::inifilestore {
namespace {

void (*beforeReplace)() = nullptr;

bool writeAllAt(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.constData() + done, bytes.size() - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray folderOf(const QByteArray& file) {
    const qsizetype slash = file.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : file.left(slash);
}

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The folder lets nobody add a file, but the file itself may be written: no atomic replace is
// possible, so the content is overwritten and cut to length.
void writeInPlace(const QString& path, const QByteArray& name, const QByteArray& bytes) {
    const int fd = open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw SettingsWriteError(path);
    const bool ok = writeAllAt(fd, bytes) && ftruncate(fd, bytes.size()) == 0 && fsync(fd) == 0;
    if (close(fd) != 0 || !ok)
        throw SettingsWriteError(path);
}

} // namespace

ReadOutcome readAll(const QString& path, QByteArray& bytes) {
    bytes.clear();
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            bytes.clear();
            return ReadOutcome::Unreadable;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    close(fd);
    return ReadOutcome::Read;
}

void replaceAll(const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    struct stat old {};
    const bool exists = stat(name.constData(), &old) == 0;
    if (exists) {
        // No write bit at all means read-only for everyone, root included.
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 ||
            access(name.constData(), W_OK) != 0)
            throw SettingsWriteError(path);
    } else if (errno != ENOENT) {
        throw SettingsWriteError(path);
    }

    const QByteArray folder = folderOf(name);
    QByteArray temp = folder + "/." + name.mid(name.lastIndexOf('/') + 1) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            writeInPlace(path, name, bytes);
            return;
        }
        throw SettingsWriteError(path);
    }
    bool ok = fchmod(fd, exists ? (old.st_mode & 07777) : newFileMode()) == 0;
    if (exists && geteuid() == 0)
        (void)!fchown(fd, old.st_uid, old.st_gid); // keep the owner when root edits a user's file
    ok = ok && writeAllAt(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && beforeReplace)
        beforeReplace();
    if (!ok || rename(temp.constData(), name.constData()) != 0) {
        unlink(temp.constData());
        throw SettingsWriteError(path);
    }
    // The rename itself must survive a crash too.
    const int dirFd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

void setBeforeReplaceHook(void (*hook)()) {
    beforeReplace = hook;
}

} // namespace platform::inifilestore
