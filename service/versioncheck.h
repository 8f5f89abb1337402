#pragma once
#include <QByteArray>
#include <QString>

namespace platform {
class HttpFetch;
class Timer;
} // namespace platform

QString VersionCheckUrl();  // http://<maker host>/info/ver.php?id=8
QString DownloadPageUrl();  // http://<maker host>/system3/downloads/

void updTimer(platform::Timer& upd, platform::HttpFetch& http_ver);
void http_verDoneString(const QByteArray& body);
void http_verError();
