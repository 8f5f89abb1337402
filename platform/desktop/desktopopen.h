#pragma once
#include <QString>

namespace platform {

// The desktop's default browser, the opener shellOpen uses while the main window exists.
void openInBrowser(const QString& url);

} // namespace platform
