#pragma once
#include <QString>
#include <functional>

namespace platform {

// Opens a web address in the default browser; the outcome is not reported. Free of the GUI
// library, so the station links it: the desktop installs the system's way
// (platform/desktop/systemshellopen.h) while its window exists; with none installed nothing
// opens.
void shellOpen(const QString& url);
void setShellOpener(std::function<void(const QString&)> opener);

// Test seam: while set, addresses go to it instead of the desktop.
void setShellOpenSeam(std::function<void(const QString&)> seam);

} // namespace platform
