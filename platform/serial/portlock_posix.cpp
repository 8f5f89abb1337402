#include "platform/serial/portlock_posix.h"

#include "common/addlog.h"
#include "platform/serial/serialport.h"

#include <QString>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// Several ports of one process may name one device; the file goes with the last of them.
std::mutex usersMutex;
std::map<std::string, int> users;

std::string readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

pid_t pidIn(const std::string& text) {
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? pid_t(pid) : 0;
}

bool isAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// comm is cut at 15 characters; the program file (readable for the user's own processes) or
// the first argument then gives the whole name, when it starts the same way.
std::string programName(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string comm = readSmallFile(proc + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0'))
        comm.pop_back();
    if (comm.size() != 15)
        return comm;
    char exe[PATH_MAX];
    const ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    std::string first = readSmallFile(proc + "/cmdline");
    first = first.substr(0, first.find('\0'));
    for (std::string whole : {n > 0 ? std::string(exe, size_t(n)) : std::string(), first}) {
        whole = whole.substr(whole.rfind('/') + 1);
        if (whole.size() > comm.size() && whole.compare(0, comm.size(), comm) == 0)
            return whole;
    }
    return comm;
}

std::string holderText(pid_t pid) {
    const std::string name = programName(pid);
    return "in use by " + (name.empty() ? std::string("another program") : name) + " (PID " +
           std::to_string(pid) + ")";
}

bool olderThan(const struct stat& lock, const struct stat& device) {
    return lock.st_mtim.tv_sec < device.st_ctim.tv_sec ||
           (lock.st_mtim.tv_sec == device.st_ctim.tv_sec &&
            lock.st_mtim.tv_nsec < device.st_ctim.tv_nsec);
}

// A lock that does not stand for a live holder of this very device.
bool isStale(const struct stat& lock, const std::string& devicePath, pid_t pid) {
    if (pid == 0 || !isAlive(pid))
        return true;
    struct stat device {};
    return ::stat(devicePath.c_str(), &device) == 0 && olderThan(lock, device);
}

std::string readFrom(int fd) {
    char buffer[256];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// A port opened without its lock is said once, until a lock is taken again.
std::atomic<bool> unlockedTold{false};

void tellUnlocked(const std::string& devicePath, const std::string& where, int error) {
    if (unlockedTold.exchange(true))
        return;
    addLog(QStringLiteral("[ERROR] No lock file for ") + QString::fromStdString(devicePath) +
           QStringLiteral(" in ") + QString::fromStdString(where) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(error)) +
           QStringLiteral("; other programs are not kept off the port"));
}

enum class Made { Made, Exists, Failed };

// Written beside and linked into place: the lock appears whole or not at all, and link()
// fails on an existing one, which open(O_EXCL) then a write could not promise.
Made makeLock(const std::string& lockPath) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = lockPath.substr(0, lockPath.rfind('/'));
    const std::string temporary =
        folder + "/LTMP." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return Made::Failed;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
    const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, size_t(length)) == length;
    ::close(fd);
    Made made = Made::Failed;
    if (written)
        made = ::link(temporary.c_str(), lockPath.c_str()) == 0 ? Made::Made
               : errno == EEXIST                                ? Made::Exists
                                                                : Made::Failed;
    ::unlink(temporary.c_str());
    return made;
}

bool isFolderWeCanWrite(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

} // namespace

std::string PortLock::lockFolder() {
    for (const char* folder : {"/run/lock", "/var/lock"})
        if (isFolderWeCanWrite(folder))
            return folder;
    return {};
}

std::string PortLock::lockName(const std::string& devicePath) {
    // The device itself, whichever link led to it, so every name of one port finds one lock.
    char real[PATH_MAX];
    std::string name = ::realpath(devicePath.c_str(), real) ? std::string(real) : devicePath;
    if (name.compare(0, 5, "/dev/") == 0)
        name = name.substr(5);
    else
        name = name.substr(name.rfind('/') + 1);
    for (char& c : name)
        if (c == '/')
            c = '_';
    return "LCK.." + name;
}

void PortLock::take(const std::string& path) {
    const std::string folder = lockFolder();
    if (folder.empty()) {
        // The exclusive open still keeps others off; only the holder's name is lost.
        tellUnlocked(path, "/run/lock or /var/lock", EACCES);
        return;
    }
    const std::string lockPath = folder + "/" + lockName(path);
    if (!held_.empty() && held_ != lockPath)
        release();

    for (int attempt = 0; attempt < 5; ++attempt) {
        const Made made = makeLock(lockPath);
        if (made == Made::Failed) {
            tellUnlocked(path, folder, errno);
            return;
        }
        if (made == Made::Exists) {
            // Everything is judged on the one file opened here, not on the name, which another
            // start may point at a new lock meanwhile.
            const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0 && errno == ENOENT)
                continue; // removed meanwhile
            struct stat lock {};
            if (fd < 0 || ::fstat(fd, &lock) != 0 || !S_ISREG(lock.st_mode)) {
                if (fd >= 0)
                    ::close(fd);
                throw PortInUse("locked by " + lockPath + ", which is no lock file (remove it)");
            }
            const pid_t pid = pidIn(readFrom(fd));
            if (pid != getpid()) {
                if (!isStale(lock, path, pid)) {
                    ::close(fd);
                    forget(); // another took it over (ours looked stale to it): it is theirs
                    throw PortInUse(holderText(pid));
                }
                // One remover at a time, and only while the name still leads to the stale file
                // looked at: a start that waited here finds the winner's new lock instead.
                ::flock(fd, LOCK_EX);
                struct stat now {};
                const bool same = ::lstat(lockPath.c_str(), &now) == 0 &&
                                  now.st_dev == lock.st_dev && now.st_ino == lock.st_ino;
                const bool removed = same && ::unlink(lockPath.c_str()) == 0;
                const int error = errno;
                ::close(fd);
                // Another user's lock in the sticky folder is theirs to remove: say which file
                // stands in the way.
                if (same && !removed && (error == EPERM || error == EACCES))
                    throw PortInUse("locked by a program that ended (remove " + lockPath + ")");
                continue;
            }
            ::close(fd);
        }
        unlockedTold = false;
        if (held_.empty()) {
            held_ = lockPath;
            std::lock_guard<std::mutex> guard(usersMutex);
            ++users[lockPath];
        }
        return;
    }
    throw PortInUse("in use by another program (lock file " + lockPath + ")");
}

bool PortLock::forget() {
    if (held_.empty())
        return false;
    const std::string lockPath = std::exchange(held_, std::string());
    std::lock_guard<std::mutex> guard(usersMutex);
    if (--users[lockPath] > 0)
        return false;
    users.erase(lockPath);
    return true;
}

void PortLock::release() {
    const std::string lockPath = held_;
    if (forget() && pidIn(readSmallFile(lockPath)) == getpid())
        ::unlink(lockPath.c_str());
}

PortLock::~PortLock() {
    release();
}

} // namespace platform
