#pragma once
#include "common/types.h"
#include <QByteArray>
#include <QString>

namespace platform {
class HttpFetch;
}

// Letters, digits and "-._~" stay; every other byte of the text's encoding becomes %XX.
QByteArray percentEncode(const QString& text);
// "http://<service host>/halvex.php?function=submit&user=..&password=..&unit=CPM&value=.."
QString submissionUrl(const QString& user, const QString& password, Count count);

// Every request to the service and the maker's site asks the same way: the program's agent,
// "*/*", no cache.
void prepareFetch(platform::HttpFetch& fetch);
