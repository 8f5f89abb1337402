#pragma once
#include <QString>
#include <QStringList>

// The few options both programs take.
struct CommandLine {
    bool station = false;
    bool help = false;
    bool version = false;
    QString configPath; // --config FILE; empty: the usual place
    QString error;      // set: the arguments are wrong, and this says why
};

CommandLine parseCommandLine(const QStringList& arguments); // without the program's name

QString usageText(const QString& programName);
QString versionText();
