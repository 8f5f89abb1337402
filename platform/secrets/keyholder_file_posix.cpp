#include "platform/secrets/keyholder_stores.h"
#include <cerrno>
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
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!makeFolder(folderOf(folder)))
        return false;
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

std::optional<SecretKey> readKeyFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    SecretKey key{};
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                    readExactly(fd, key.data(), key.size());
    close(fd);
    if (!ok) {
        sodium_memzero(key.data(), key.size());
        return std::nullopt;
    }
    return key;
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
    ok = close(fd) == 0 && ok;
    const bool linked = ok && link(temp.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    unlink(temp.c_str());
    if (linked) {
        const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            fsync(dirFd);
            close(dirFd);
        }
        return key;
    }
    if (ok && linkError == EEXIST)
        return readKeyFile(path);
    return std::nullopt;
}

} // namespace platform::keystores
