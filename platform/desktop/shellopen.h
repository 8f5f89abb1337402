#pragma once
#include <QString>
#include <functional>

namespace platform {

// Opens a web address in the default browser; the outcome is not reported.
void shellOpen(const QString& url);
// The system's own way of doing it, without the seam.
void systemShellOpen(const QString& url);

// Test seam: while set, addresses go to it instead of the desktop.
void setShellOpenSeam(std::function<void(const QString&)> seam);

} // namespace platform
