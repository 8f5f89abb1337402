#include "platform/desktop/systemshellopen.h"
#include <QDesktopServices>
#include <QUrl>

namespace platform {

void systemShellOpen(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

} // namespace platform
