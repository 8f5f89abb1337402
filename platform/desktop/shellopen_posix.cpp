#include "platform/desktop/shellopen.h"
#include <QDesktopServices>
#include <QUrl>

namespace platform {

void systemShellOpen(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

} // namespace platform
