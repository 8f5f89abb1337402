#include "platform/secrets/keyholder_stores.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::keystores {
namespace {

bool readExactly(int fd, unsigned char* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, into + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    unsigned char extra;
    return read(fd, &extra, 1) == 0;
}

bool writeAll(int fd, const unsigned char* from, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, from + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Makes the folder and any missing parents, each only for the user.
bool makeFolder(const std::string& folder) {
    if (folder.empty() || folder == "/")
        return true;
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            errno = ENOTDIR;
        return S_ISDIR(st.st_mode);
    }
    if (!makeFolder(folderOf(folder)))
        return false;
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

KeyFileRead readKeyFile(const std::string& path) {
    KeyFileRead result;
    auto damaged = [&result](std::string cause, const std::string& what) {
        result.status = KeyFileRead::Status::Damaged;
        result.cause = std::move(cause);
        result.damagedPath = what;
        return result;
    };
    const std::string folder = folderOf(path);
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return damaged("a file stands where its folder should be", folder);
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return result; // Missing: a key file can be made (or the error comes then)
        return damaged(std::strerror(errno), path);
    }
    if (S_ISLNK(st.st_mode))
        return damaged("it is a symbolic link", path);
    if (!S_ISREG(st.st_mode))
        return damaged("it is not a regular file", path);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return damaged(std::strerror(errno), path);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return damaged("it is not a regular file", path);
    if (st.st_uid != geteuid())
        return damaged("it belongs to another user", path);
    if (st.st_size == 0)
        return damaged("it is empty", path);
    if (st.st_size != off_t(sizeof(SecretKey)))
        return damaged("it holds " + std::to_string(st.st_size) + " bytes instead of " +
                           std::to_string(sizeof(SecretKey)),
                       path);
    if ((st.st_mode & 077) != 0) {
        // Others could read it: owner-only again, or the key is not used at all.
        if (fchmod(fd, 0600) != 0)
            return damaged("others can read it", path);
        result.madePrivate = true;
    }
    if (!readExactly(fd, result.key.data(), result.key.size())) {
        sodium_memzero(result.key.data(), result.key.size());
        result.madePrivate = false;
        return damaged("it cannot be read", path);
    }
    result.status = KeyFileRead::Status::Good;
    return result;
}

std::optional<SecretKey> createKeyFile(const std::string& path, const SecretKey& key) {
    const std::string folder = folderOf(path);
    if (!makeFolder(folder))
        return std::nullopt;
    // Written whole under a private name first, then linked in: link() fails when a key file
    // exists, so a concurrent start never sees half a key nor loses its own.
    std::string temp = folder + "/.key.XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC); // O_EXCL, mode 0600
    if (fd < 0)
        return std::nullopt;
    bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, key.data(), key.size()) && fsync(fd) == 0;
    int error = errno;
    ok = close(fd) == 0 && ok;
    const bool linked = ok && link(temp.c_str(), path.c_str()) == 0;
    if (ok)
        error = errno;
    unlink(temp.c_str());
    if (linked) {
        const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            fsync(dirFd);
            close(dirFd);
        }
        return key;
    }
    if (ok && error == EEXIST) {
        const KeyFileRead other = readKeyFile(path);
        if (other.status == KeyFileRead::Status::Good)
            return other.key;
        error = EEXIST;
    }
    errno = error;
    return std::nullopt;
}

std::optional<std::string> setAside(const std::string& path) {
    for (int i = 1; i < 100; ++i) {
        const std::string aside = path + ".damaged" + (i > 1 ? "-" + std::to_string(i) : "");
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace platform::keystores
