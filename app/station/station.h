#pragma once
#include "app/commandline.h"
#include <QString>
#include <string>

class QCoreApplication;

struct StationOptions {
    QString settingsPath;    // empty: where the desktop program keeps config.cfg
    std::string stateFolder; // empty: $STATE_DIRECTORY, else $XDG_STATE_HOME/halvex-radex
    DeviceAction action = DeviceAction::None; // set: act once on the dosimeter and exit
    DeviceSettings alarm;                     // what SetAlarm writes
};

// The program without a screen: uploading on at once and every `interval` seconds, the log on
// standard output, until SIGTERM or SIGINT (status 0). A failing switch test ends it with 1.
// With an action: that request to the dosimeter on config.cfg's port, its result on standard
// output (errors and the log on standard error); status 0 done, 1 failed, 3 port in use.
int runStation(QCoreApplication& app, const StationOptions& options = {});
