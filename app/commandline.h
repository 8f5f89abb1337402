#pragma once
#include "device/radexframes.h"
#include <QString>
#include <QStringList>
#include <optional>

// The station's one-shot requests to the dosimeter: act once and exit.
enum class DeviceAction { None, Info, SetAlarm, ResetDose };

// The few options both programs take.
struct CommandLine {
    bool station = false;
    bool autostart = false; // started with the session: the window starts in the tray if one comes
    bool help = false;
    bool version = false;
    QString configPath; // --config FILE; empty: the usual place
    DeviceAction deviceAction = DeviceAction::None;
    DeviceSettings alarm; // --set-alarm's
    QString error;        // set: the arguments are wrong, and this says why
};

CommandLine parseCommandLine(const QStringList& arguments); // without the program's name

// --set-alarm's value: a comma-separated list of "vibration", "sound" (each named alarm on,
// the others off; "off" for neither) and exactly one threshold in µSv/h, 0.01 to 10.00 with at
// most two decimals: "vibration,sound,0.30", "off,1". Nothing when it is not that.
std::optional<DeviceSettings> parseAlarmSetting(const QString& text);

QString usageText(const QString& programName);
QString versionText();

// What both programs do before running: a wrong argument is told with the usage (status 2),
// --help and --version are answered (status 0). Nothing when the program is to run.
std::optional<int> answerWithoutRunning(const CommandLine& line);
