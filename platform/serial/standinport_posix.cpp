#include "platform/serial/standinport.h"

#include "platform/serial/serialport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kLockSuffix = ".lock";

// Locks of the open file, where there are: a look at the lock from the same process neither
// misses it nor, on closing, drops it.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

std::string rootFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/halvex-radex";
    return "/tmp/halvex-radex-" + std::to_string(geteuid());
}

// A folder of our own that nobody else can add links to. Not followed if it is a link itself:
// in /tmp another user could have put one there first.
bool isPrivateFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void makePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw SerialError("cannot create " + path + ": " + std::strerror(errno));
    if (!isPrivateFolder(path))
        throw SerialError(path + " is not a folder of this user's alone");
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           !endsWith(name, kLockSuffix);
}

// Someone holds the lock: its stand-in runs. Only looks; takes nothing.
bool lockIsHeld(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                      fcntl(fd, kGetLock, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace

std::string standInPortFolder() {
    return rootFolder() + "/ports";
}

std::vector<std::string> listStandInPorts() {
    std::vector<std::string> ports;
    const std::string folder = standInPortFolder();
    if (!isPrivateFolder(rootFolder()) || !isPrivateFolder(folder))
        return ports;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return ports;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isPlainName(name))
            continue;
        const std::string link = folder + "/" + name;
        struct stat linkSt {
        }, target{};
        if (lstat(link.c_str(), &linkSt) != 0 || !S_ISLNK(linkSt.st_mode) ||
            linkSt.st_uid != geteuid())
            continue;
        if (stat(link.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
            continue;
        if (lockIsHeld(link + kLockSuffix))
            ports.push_back(link);
    }
    closedir(dir);
    return ports;
}

StandInPort::StandInPort(const std::string& name, const std::string& terminalPath) {
    if (!isPlainName(name))
        throw SerialError("not a plain port name: " + name);
    makePrivateFolder(rootFolder());
    const std::string folder = standInPortFolder();
    makePrivateFolder(folder);
    linkPath_ = folder + "/" + name;
    lockPath_ = linkPath_ + kLockSuffix;

    // A stand-in that ends removes its lock file; one that had it open a moment before would
    // then hold a lock nobody can see, so take the lock of the file that is there now.
    for (int attempt = 0; lockFd_ < 0; ++attempt) {
        const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw SerialError("cannot create " + lockPath_ + ": " + std::strerror(errno));
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, kSetLock, &lock) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EAGAIN || error == EACCES)
                throw SerialError("a stand-in port named " + name + " is already offered");
            throw SerialError("cannot lock " + lockPath_ + ": " + std::strerror(error));
        }
        struct stat held {
        }, there{};
        if (fstat(fd, &held) == 0 && lstat(lockPath_.c_str(), &there) == 0 &&
            held.st_ino == there.st_ino && held.st_dev == there.st_dev)
            lockFd_ = fd;
        else if (::close(fd), attempt == 3)
            throw SerialError("cannot lock " + lockPath_);
    }

    ::unlink(linkPath_.c_str()); // left by a stand-in that was killed
    if (::symlink(terminalPath.c_str(), linkPath_.c_str()) != 0) {
        const int error = errno;
        ::unlink(lockPath_.c_str());
        ::close(lockFd_);
        throw SerialError("cannot create " + linkPath_ + ": " + std::strerror(error));
    }
}

StandInPort::~StandInPort() {
    ::unlink(linkPath_.c_str());
    ::unlink(lockPath_.c_str()); // while still held, so no other stand-in takes it meanwhile
    ::close(lockFd_);
}

} // namespace platform
