#include "service/versioncheck.h"
#include "buildconfig.h"
#include "common/globals.h"
#include "common/messagebox.h"
#include "platform/httpfetch.h"
#include "platform/shellopen.h"
#include "platform/timer.h"

QString VersionCheckUrl() {
    return QStringLiteral("http://") + QStringLiteral(HALVEX_MAKER_HOST) +
           QStringLiteral("/info/ver.php?id=8");
}

QString DownloadPageUrl() {
    return QStringLiteral("http://") + QStringLiteral(HALVEX_MAKER_HOST) +
           QStringLiteral("/system3/downloads/");
}

void updTimer(platform::Timer& upd, platform::HttpFetch& http_ver) {
    http_ver.GetString();
    upd.SetEnabled(false); // one check per program run
}

void http_verDoneString(const QByteArray& body) {
    if (body == Version.toLocal8Bit())
        return;
    // One character per byte: whatever the site sends is shown, none of it can be lost.
    const QString question = QStringLiteral("Your version: ") + Version + QStringLiteral("\r\n") +
                             QStringLiteral("Available : ") + QString::fromLatin1(body) +
                             QStringLiteral("\r\n\r\nNew version available, download now?");
    if (QuestionBox(question))
        platform::ShellOpen(DownloadPageUrl());
}

void http_verError() {
    ErrorBox(QStringLiteral("Error checking for new version."));
}
