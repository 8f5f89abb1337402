#include "service/versioncheck.h"
#include "buildconfig.h"
#include "common/boxes.h"
#include "common/globals.h"
#include "platform/desktop/shellopen.h"
#include "platform/http/httpfetch.h"
#include "platform/timer/timer.h"

QString versionCheckUrl() {
    return QStringLiteral("http://") + QStringLiteral(HALVEX_MAKER_HOST) +
           QStringLiteral("/info/ver.php?id=8");
}

QString downloadPageUrl() {
    return QStringLiteral("http://") + QStringLiteral(HALVEX_MAKER_HOST) +
           QStringLiteral("/system3/downloads/");
}

void onVersionCheckTimeout(platform::Timer& versionCheckTimer, platform::HttpFetch& versionFetch) {
    versionFetch.get();
    versionCheckTimer.setEnabled(false); // one check per program run
}

void onVersionAnswer(const QByteArray& body) {
    if (body == programVersion.toLocal8Bit())
        return;
    // One character per byte: whatever the site sends is shown, none of it can be lost.
    const QString question = QStringLiteral("Your version: ") + programVersion +
                             QStringLiteral("\r\n") + QStringLiteral("Available : ") +
                             QString::fromLatin1(body) +
                             QStringLiteral("\r\n\r\nNew version available, download now?");
    if (questionBox(question))
        platform::shellOpen(downloadPageUrl());
}

void onVersionCheckFailed() {
    errorBox(QStringLiteral("Error checking for new version."));
}
