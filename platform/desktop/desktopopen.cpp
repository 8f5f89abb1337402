#include "platform/desktop/desktopopen.h"
#include <QDesktopServices>
#include <QUrl>

namespace platform {

void openInBrowser(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

} // namespace platform
