#include "service/submission.h"
#include "buildconfig.h"
#include "platform/http/httpfetch.h"

QByteArray percentEncode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toLocal8Bit()) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0f];
        }
    }
    return out;
}

QString submissionUrl(const QString& user, const QString& password, Count count) {
    return QStringLiteral("http://") + QStringLiteral(HALVEX_SERVICE_HOST) +
           QStringLiteral("/halvex.php?function=submit&user=") +
           QLatin1String(percentEncode(user)) + QStringLiteral("&password=") +
           QLatin1String(percentEncode(password)) + QStringLiteral("&unit=CPM&value=") +
           QString::number(count);
}

void prepareFetch(platform::HttpFetch& fetch) {
    platform::HttpFetch::Options& options = fetch.options();
    options.agent = QStringLiteral("Radex ONE - Halvex interface by Zeltor");
    options.acceptTypes = QStringLiteral("*/*");
    options.useCache = false;
}
