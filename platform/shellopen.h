#pragma once
#include <QString>
#include <functional>

namespace platform {

// Opens a web address in the default browser; the outcome is not reported.
void ShellOpen(const QString& url);

// Test seam: while set, addresses go to it instead of the desktop.
void SetShellOpenSeam(std::function<void(const QString&)> seam);

} // namespace platform
