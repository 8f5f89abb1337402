// The claim is an flock on a file in the user's runtime folder: the kernel lets go of it when
// the holder ends in any way (kill -9 too), so no stale claim outlives a copy. "Show yourself"
// goes over a Unix socket beside it; the folder is the user's alone, so only the user's own
// programs reach it.
#include "platform/instance/singleinstance.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a later start tries to reach the running copy, whose one thread may be in a
// reading cycle (a few seconds at most) when it asks.
constexpr std::chrono::milliseconds kAskFor(8000);
constexpr char kRequest[] = "show\n";
constexpr char kAnswer[] = "ok\n";

std::string rootFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/halvex-radex";
    return "/tmp/halvex-radex-" + std::to_string(geteuid());
}

// Not followed if it is a link: in /tmp another user could have put one there first.
bool makePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

qint64 pidIn(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::strtoll(text, nullptr, 10) : 0;
}

// A client's request comes with its connect, so one that has not sent it by then is dropped:
// a silent client must not hold the one thread. Only so many wait at once; the oldest goes.
constexpr std::chrono::milliseconds kRequestWithin(250);
constexpr std::size_t kMostWaiting = 8;

enum class Request { Taken, Incomplete, Refused };

// Reads what the client sent so far without waiting; a whole request is answered.
Request readRequest(int client, std::string& got) {
    char buffer[sizeof kRequest] = {};
    const ssize_t n = ::recv(client, buffer, sizeof kRequest - 1 - got.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Request::Incomplete;
    if (n <= 0)
        return Request::Refused;
    got.append(buffer, size_t(n));
    if (std::memcmp(got.data(), kRequest, got.size()) != 0)
        return Request::Refused;
    if (got.size() < sizeof kRequest - 1)
        return Request::Incomplete;
    return ::send(client, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT) ==
                   ssize_t(sizeof kAnswer - 1)
               ? Request::Taken
               : Request::Refused;
}

// Where the claim goes when the usual folder is not the user's own: in the user's cache
// folder, which no other user can write.
std::string fallbackFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache && cache[0] == '/')
        base = cache;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.cache";
    else
        return {};
    ::mkdir(base.c_str(), 0700);
    return base + "/halvex-radex-instance";
}

// Missing, or a regular file of the user's own; a link there is not followed.
bool isOwnFileOrMissing(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// The running copy may be between taking the claim and listening, or busy: try again until
// the bound. Answered: it took the request.
bool askToShow(const sockaddr_un& address) {
    const auto deadline = Clock::now() + kAskFor;
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        bool answered = false;
        if (::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) ==
            ssize_t(sizeof kRequest - 1)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd, POLLIN, 0};
            char buffer[sizeof kAnswer] = {};
            answered = poll(&p, 1, int(std::max<long long>(0, left.count()))) > 0 &&
                       ::recv(fd, buffer, sizeof buffer - 1, 0) == ssize_t(sizeof kAnswer - 1) &&
                       std::memcmp(buffer, kAnswer, sizeof kAnswer - 1) == 0;
        }
        ::close(fd);
        return answered;
    }
    return false;
}

} // namespace

struct SingleInstance::Impl {
    struct Waiting {
        int fd = -1;
        Clock::time_point until;
        std::string got;
        QSocketNotifier* notifier = nullptr;
    };

    int lockFd = -1;
    int listenFd = -1;
    std::string socketPath;
    QSocketNotifier* notifier = nullptr;
    std::vector<Waiting> waiting;
    QTimer* expiry = nullptr;
    qint64 holder = 0;
    QString problem;
    QString fallback;

    // Called from the notifier's own signal too: it goes once that has returned.
    void drop(std::size_t i) {
        waiting[i].notifier->setEnabled(false);
        waiting[i].notifier->deleteLater();
        ::close(waiting[i].fd);
        waiting.erase(waiting.begin() + std::ptrdiff_t(i));
    }

    ~Impl() {
        for (const Waiting& w : waiting) {
            delete w.notifier;
            ::close(w.fd);
        }
        delete expiry;
        delete notifier;
        if (listenFd >= 0) {
            ::unlink(socketPath.c_str());
            ::close(listenFd);
        }
        if (lockFd >= 0)
            ::close(lockFd); // lets go of the claim
    }
};

SingleInstance::SingleInstance(const QString& identity, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>()), key_(instanceKey(identity)) {}

SingleInstance::~SingleInstance() = default;

qint64 SingleInstance::holderPid() const {
    return d->holder;
}

QString SingleInstance::problem() const {
    return d->problem;
}

QString SingleInstance::fallback() const {
    return d->fallback;
}

SingleInstance::Claim SingleInstance::claim() {
    if (d->lockFd >= 0)
        return Claim::First;
    const std::string name = "/instance-" + key_.toStdString();
    std::string folder = rootFolder();
    std::string why;
    if (!makePrivateFolder(folder))
        why = folder + " is not a folder of this user's alone";
    else if (!isOwnFileOrMissing(folder + name + ".lock"))
        why = folder + name + ".lock is not a file of this user's own";
    if (!why.empty()) {
        // Never through what another may have put there: the same private folder for every
        // copy of this user instead.
        const std::string fallback = fallbackFolder();
        if (fallback.empty() || !makePrivateFolder(fallback) ||
            !isOwnFileOrMissing(fallback + name + ".lock")) {
            d->problem = QString::fromStdString(why);
            return Claim::First;
        }
        d->fallback = QString::fromStdString(why + "; the claim is kept in " + fallback);
        folder = fallback;
    }
    const std::string base = folder + name;
    const std::string lockPath = base + ".lock";
    d->socketPath = base + ".socket";
    sockaddr_un address{};
    const bool canTalk = socketAddress(d->socketPath, address);

    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        d->problem = QStringLiteral("cannot open ") + QString::fromStdString(lockPath) +
                     QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return Claim::First;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        d->holder = pidIn(fd);
        ::close(fd);
        return canTalk && askToShow(address) ? Claim::OtherShown : Claim::OtherSilent;
    }
    d->lockFd = fd;
    d->holder = getpid();
    const std::string pid = std::to_string(getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0)
        d->problem = QStringLiteral("cannot write ") + QString::fromStdString(lockPath);

    if (!canTalk) {
        d->problem = QStringLiteral("the folder's name is too long for a socket");
        return Claim::First;
    }
    // Whatever is there was left by an earlier holder: the claim says none listens now.
    ::unlink(d->socketPath.c_str());
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0 ||
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 8) != 0) {
        d->problem = QStringLiteral("cannot listen on ") + QString::fromStdString(d->socketPath) +
                     QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        if (listenFd >= 0)
            ::close(listenFd);
        return Claim::First;
    }
    d->listenFd = listenFd;
    d->expiry = new QTimer;
    d->expiry->setInterval(kRequestWithin / 2);
    connect(d->expiry, &QTimer::timeout, this, [this] {
        const auto now = Clock::now();
        for (std::size_t i = d->waiting.size(); i-- > 0;)
            if (d->waiting[i].until <= now)
                d->drop(i);
        if (d->waiting.empty())
            d->expiry->stop();
    });
    d->notifier = new QSocketNotifier(qintptr(listenFd), QSocketNotifier::Read);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        for (;;) {
            const int client =
                ::accept4(d->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0)
                return;
            std::string got;
            const Request request = readRequest(client, got);
            if (request != Request::Incomplete) {
                ::close(client);
                if (request == Request::Taken)
                    emit showRequested();
                continue;
            }
            if (d->waiting.size() >= kMostWaiting)
                d->drop(0);
            auto* notifier = new QSocketNotifier(qintptr(client), QSocketNotifier::Read, this);
            d->waiting.push_back({client, Clock::now() + kRequestWithin, std::move(got), notifier});
            d->expiry->start();
            connect(notifier, &QSocketNotifier::activated, this, [this, client] {
                const auto it = std::find_if(d->waiting.begin(), d->waiting.end(),
                                             [client](const auto& w) { return w.fd == client; });
                if (it == d->waiting.end())
                    return;
                const Request request = readRequest(client, it->got);
                if (request == Request::Incomplete)
                    return;
                d->drop(std::size_t(it - d->waiting.begin()));
                if (request == Request::Taken)
                    emit showRequested();
            });
        }
    });
    return Claim::First;
}

} // namespace platform
