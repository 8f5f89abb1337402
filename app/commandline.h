#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// The few options both programs take.
struct CommandLine {
    bool station = false;
    bool autostart = false; // started with the session: the window starts in the tray if one comes
    bool help = false;
    bool version = false;
    QString configPath; // --config FILE; empty: the usual place
    QString error;      // set: the arguments are wrong, and this says why
};

CommandLine parseCommandLine(const QStringList& arguments); // without the program's name

QString usageText(const QString& programName);
QString versionText();

// What both programs do before running: a wrong argument is told with the usage (status 2),
// --help and --version are answered (status 0). Nothing when the program is to run.
std::optional<int> answerWithoutRunning(const CommandLine& line);
