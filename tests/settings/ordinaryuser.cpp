#include "ordinaryuser.h"
#include <QByteArray>
#include <QFile>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Ids {
    uid_t uid;
    gid_t gid;
};

// Looked up once, before any fork: a child may not call getpwnam.
const Ids* nobody() {
    static const std::optional<Ids> ids = []() -> std::optional<Ids> {
        const passwd* user = getpwnam("nobody");
        return user ? std::optional<Ids>(Ids{user->pw_uid, user->pw_gid}) : std::nullopt;
    }();
    return ids ? &*ids : nullptr;
}

} // namespace

bool giveToOrdinaryUser(const QString& path) {
    if (geteuid() != 0)
        return true;
    const Ids* user = nobody();
    return user && chown(QFile::encodeName(path).constData(), user->uid, user->gid) == 0;
}

bool becomeOrdinaryUser() {
    if (geteuid() != 0)
        return true;
    const Ids* user = nobody();
    return user && setgroups(0, nullptr) == 0 && setgid(user->gid) == 0 && setuid(user->uid) == 0;
}

ChildOutcome runAsOrdinaryUser(const std::function<QString()>& step) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    nobody();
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
