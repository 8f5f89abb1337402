#include "app/commandline.h"
#include "app/station/station.h"
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // Qt's own event loop, not GLib's: the station has no GLib sources to serve.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const CommandLine line = parseCommandLine(arguments);
    if (const std::optional<int> status = answerWithoutRunning(line))
        return *status;
    StationOptions options;
    options.settingsPath = line.configPath;
    options.action = line.deviceAction;
    options.alarm = line.alarm;
    return runStation(app, options);
}
