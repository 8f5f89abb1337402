#pragma once
#include <QByteArray>
#include <QString>

namespace platform {
class HttpFetch;
class Timer;
} // namespace platform

QString versionCheckUrl(); // http://<maker host>/info/ver.php?id=8
QString downloadPageUrl(); // http://<maker host>/system3/downloads/

void onVersionCheckTimeout(platform::Timer& versionCheckTimer, platform::HttpFetch& versionFetch);
// A version other than programVersion offers the download page.
void onVersionAnswer(const QByteArray& body, const QString& programVersion);
void onVersionCheckFailed();
