#pragma once
#include <QString>

namespace platform {

// The system's own way of opening a web address (the browser on Linux, ShellExecute on
// Windows), which the desktop installs as the opener of platform/shellopen.
void systemShellOpen(const QString& url);

} // namespace platform
