#include "platform/logfile/logfile.h"
#include <QDir>

namespace platform {

QString stateFolder() {
    QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (local.isEmpty() || QDir::isRelativePath(local))
        local = QDir::homePath() + QStringLiteral("/AppData/Local");
    return QDir::fromNativeSeparators(local) + QStringLiteral("/halvex-radex");
}

// Windows has no signal for a file-size limit.
void keepFileSizeLimitFromKillingLog() {}

} // namespace platform
