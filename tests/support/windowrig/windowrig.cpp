#include "windowrig.h"
#include "platform/timer/timer.h"
#include <QtGlobal>

namespace windowrig {
void missing(const char* type, const char* name) {
    qFatal("the window has no %s named \"%s\"", type, name);
}
} // namespace windowrig

namespace {
MainWindow::Options optionsFor(const QString& settingsPath, std::vector<std::string> ports,
                               const QString& logFolder) {
    MainWindow::Options options;
    options.settingsPath = settingsPath;
    options.portNames = [ports = std::move(ports)] { return ports; };
    options.logFolder = logFolder;
    return options;
}
} // namespace

WindowRig::WindowRig(const QString& settingsPath, std::vector<std::string> ports,
                     const QString& logFolder)
    : window_(std::make_unique<MainWindow>(optionsFor(settingsPath, std::move(ports), logFolder))) {
    // These tests are about the window, not the network.
    find<platform::Timer>("versionCheckTimer")->setEnabled(false);
}

WindowRig::~WindowRig() = default;
