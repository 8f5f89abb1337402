#include "httpserver/testhttpserver.h"
#include <QtGlobal>

namespace testhttp {

void useProxy(const QByteArray& url) {
    if (url.isEmpty())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", url);
}

} // namespace testhttp
