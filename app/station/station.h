#pragma once
#include <QString>
#include <string>

class QCoreApplication;

struct StationOptions {
    QString settingsPath;    // empty: where the desktop program keeps config.cfg
    std::string stateFolder; // empty: $STATE_DIRECTORY, else $XDG_STATE_HOME/halvex-radex
};

// The program without a screen: uploading on at once and every `interval` seconds, the log on
// standard output, until SIGTERM or SIGINT (status 0). A failing switch test ends it with 1;
// a settings file it cannot read, or one that names no port, with EX_CONFIG (78).
int runStation(QCoreApplication& app, const StationOptions& options = {});
