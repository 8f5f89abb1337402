#include "service/versioncheck.h"
#include "buildconfig.h"
#include "common/boxes.h"
#include "platform/http/httpfetch.h"
#include "platform/shellopen/shellopen.h"
#include "platform/timer/timer.h"
#include <algorithm>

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

namespace {
constexpr qsizetype kMaxVersionText = 32;

// One short line of printable ASCII, optionally ended by a line break: anything else (a page,
// binary bytes, a megabyte of junk) is no version text and would make an unusable box.
bool isPlausibleVersion(const QByteArray& body) {
    if (body.size() > kMaxVersionText + 2)
        return false;
    QByteArray line = body;
    if (line.endsWith("\r\n"))
        line.chop(2);
    else if (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty() || line.size() > kMaxVersionText)
        return false;
    return std::all_of(line.cbegin(), line.cend(), [](char c) { return c >= 0x20 && c < 0x7f; });
}
} // namespace

void onVersionAnswer(const QByteArray& body, const QString& programVersion) {
    if (body == programVersion.toLocal8Bit())
        return;
    if (!isPlausibleVersion(body)) {
        onVersionCheckFailed();
        return;
    }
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
