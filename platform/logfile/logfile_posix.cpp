#include "platform/logfile/logfile.h"
#include <QDir>
#include <csignal>

namespace platform {

QString stateFolder() {
    QString home = qEnvironmentVariable("XDG_STATE_HOME");
    if (home.isEmpty() || QDir::isRelativePath(home))
        home = QDir::homePath() + QStringLiteral("/.local/state");
    return home + QStringLiteral("/halvex-radex");
}

// A write past a file-size limit (ulimit -f) would kill the program: ignored, the write fails
// with EFBIG and the log goes on in the window. Left alone when someone handles the signal.
void keepFileSizeLimitFromKillingLog() {
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO))
        signal(SIGXFSZ, SIG_IGN);
}

} // namespace platform
