#include "platform/settingsfile/inifile.h"
#include "platform/settingsfile/inifilestore.h"
#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform::inifilestore {
namespace {

void (*beforeReplace)() = nullptr;

constexpr int kLockWaitMs = 5000;

bool writeAllAt(int fd, const char* data, qsizetype size, off_t at) {
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, at + done);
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

// The file a write must replace: the path itself, or the end of its chain of symbolic links
// (which need not exist yet). Replacing the link itself would leave its target behind with the
// old content. Empty when the chain loops or a link cannot be read.
QByteArray linkTarget(const QByteArray& path) {
    QByteArray at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(at.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        char buffer[PATH_MAX];
        const ssize_t n = readlink(at.constData(), buffer, sizeof buffer);
        if (n <= 0 || n == sizeof buffer)
            return {};
        const QByteArray link(buffer, n);
        at = link.startsWith('/') ? link : folderOf(at) + '/' + link;
    }
    return {};
}

// A write past a file-size limit (ulimit -f) would kill the program; ignored, the write fails
// with EFBIG like any other. Left alone when someone already handles the signal.
void keepFileSizeLimitFromKilling() {
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO))
        signal(SIGXFSZ, SIG_IGN);
}

// The folder lets nobody add a file, but the file itself may be written: no atomic replace is
// possible, so the content is overwritten and cut to length. What the file grows by is written
// first, beyond its old end, so that a full disk or a size limit is met before a byte of the
// old content is touched; cut back, the file is as it was.
void writeInPlace(const QString& path, const QByteArray& name, const QByteArray& bytes) {
    const int fd = open(name.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw SettingsWriteError(path);
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const off_t oldSize = ok ? st.st_size : 0;
    if (ok && bytes.size() > oldSize) {
        ok = writeAllAt(fd, bytes.constData() + oldSize, bytes.size() - oldSize, oldSize) &&
             fsync(fd) == 0;
        if (!ok) {
            (void)!ftruncate(fd, oldSize);
            fsync(fd);
            close(fd);
            throw SettingsWriteError(path);
        }
    }
    ok = ok && writeAllAt(fd, bytes.constData(), std::min<qsizetype>(bytes.size(), oldSize), 0) &&
         ftruncate(fd, bytes.size()) == 0 && fsync(fd) == 0;
    if (close(fd) != 0 || !ok)
        throw SettingsWriteError(path);
}

} // namespace

ReadOutcome readAll(const QString& path, QByteArray& bytes) {
    bytes.clear();
    // Not blocking: a FIFO opens at once and a device gets no controlling terminal.
    const int fd =
        open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
        close(fd);
        return ReadOutcome::Unreadable;
    }
    // One read for the usual file; the size is only a hint (the file may grow meanwhile).
    bytes.resize(qsizetype(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > kMaxFileBytes)
                break;
            bytes.resize(std::min<qsizetype>(got * 2 + 4096, kMaxFileBytes + 1));
        }
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            bytes.clear();
            return ReadOutcome::Unreadable;
        }
        if (n == 0)
            break;
        got += n;
    }
    close(fd);
    if (got > kMaxFileBytes) {
        bytes.clear();
        return ReadOutcome::Unreadable;
    }
    bytes.truncate(got);
    return ReadOutcome::Read;
}

void replaceAll(const QString& path, const QByteArray& bytes) {
    const QByteArray name = linkTarget(QFile::encodeName(path));
    if (name.isEmpty() || bytes.size() > kMaxFileBytes)
        throw SettingsWriteError(path);
    keepFileSizeLimitFromKilling();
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
    ok = ok && writeAllAt(fd, bytes.constData(), bytes.size(), 0) && fsync(fd) == 0;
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

// The lock is on the folder that holds the file (the link's target's folder): the file itself
// is a new one after every write, so a lock on it would not outlive the write that took it,
// and a missing file has nothing to lock. A folder that cannot be opened is written unlocked.
UpdateLock::UpdateLock(const QString& path) {
    const QByteArray name = linkTarget(QFile::encodeName(path));
    if (name.isEmpty())
        return;
    const int fd = open(folderOf(name).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (int waited = 0;; waited += 2) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            close(fd); // a file system without locks: written as before
            return;
        }
        if (waited >= kLockWaitMs) {
            close(fd);
            throw SettingsWriteError(path);
        }
        const timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
}

UpdateLock::~UpdateLock() {
    if (handle_ >= 0)
        close(int(handle_)); // gives up the lock
}

void setBeforeReplaceHook(void (*hook)()) {
    beforeReplace = hook;
}

} // namespace platform::inifilestore
