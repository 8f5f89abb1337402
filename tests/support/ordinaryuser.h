#pragma once
// Permissions do not hold for root, so permission tests act as an ordinary user: `nobody` when
// they run as root, themselves otherwise. Either in a forked child that gives up root for good,
// or in this process with the effective ids only, so the test takes its own back (a child
// forked from a process that runs Qt's windows can hang on a lock another thread held at the
// fork). POSIX only: wine enforces no access rules.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct OrdinaryUser {
    uid_t uid;
    gid_t gid;
};

// Who the tests act as: `nobody` for root, the test's own user otherwise; none when root and
// the system has no `nobody`.
// Looked up once: a child forked from a threaded test may not call getpwnam.
inline std::optional<OrdinaryUser> ordinaryUser() {
    if (geteuid() != 0)
        return OrdinaryUser{getuid(), getgid()};
    static const std::optional<OrdinaryUser> nobody = []() -> std::optional<OrdinaryUser> {
        const passwd* user = getpwnam("nobody");
        return user ? std::optional<OrdinaryUser>(OrdinaryUser{user->pw_uid, user->pw_gid})
                    : std::nullopt;
    }();
    return nobody;
}

// Hands `path` to the ordinary user (nothing to do when the test is not root).
inline bool giveToOrdinaryUser(const QString& path) {
    if (geteuid() != 0)
        return true;
    const std::optional<OrdinaryUser> user = ordinaryUser();
    return user && chown(QFile::encodeName(path).constData(), user->uid, user->gid) == 0;
}

// In a forked child: gives up root for the ordinary user for good, groups included. False when
// that failed; the child should then end.
inline bool becomeOrdinaryUser() {
    if (geteuid() != 0)
        return true;
    const std::optional<OrdinaryUser> user = ordinaryUser();
    return user && setgroups(0, nullptr) == 0 && setgid(user->gid) == 0 && setuid(user->uid) == 0;
}

struct ChildOutcome {
    bool exited = false; // the child ran to its end
    QString report;      // what the step reported
};

// Runs `step` in a forked child that has become the ordinary user; its text comes back.
inline ChildOutcome runAsOrdinaryUser(const std::function<QString()>& step) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    ordinaryUser(); // looked up before the fork
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (!becomeOrdinaryUser())
            _exit(3);
        const QByteArray report = step().toUtf8();
        const bool written = write(fds[1], report.constData(), report.size()) == report.size();
        _exit(written ? 0 : 4);
    }
    close(fds[1]);
    ChildOutcome outcome;
    QByteArray report;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.report = QString::fromUtf8(report);
    return outcome;
}

// The ordinary user's file rights in this process for the enclosed steps: the effective ids
// change, the real ones stay, and the end of the scope takes the test's own user back.
class AsOrdinaryUser {
public:
    AsOrdinaryUser() {
        if (geteuid() != 0) {
            active_ = true;
            return;
        }
        const std::optional<OrdinaryUser> user = ordinaryUser();
        active_ = user && setegid(user->gid) == 0 && seteuid(user->uid) == 0;
    }
    ~AsOrdinaryUser() {
        // Later tests must not run as the ordinary user.
        if ((geteuid() != getuid() || getegid() != getgid()) &&
            (seteuid(getuid()) != 0 || setegid(getgid()) != 0))
            qFatal("could not take back the test's own user");
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
    // The steps run without root's rights.
    bool active() const { return active_; }

private:
    bool active_ = false;
};
