#pragma once
#include <QDateTime>
#include <QString>
#include <functional>

// The time stamp of a log line (also used by the tray hint): the locale's short date and
// long time, separated by a blank.
QString logTimestamp(const QDateTime& when);

// Appends "<timestamp> | <message>" to the log view.
void addLog(const QString& message);

// Where log lines go. The main window installs its log view; lines logged before any sink
// exists are kept and handed to the first sink installed. Passing an empty function goes
// back to keeping lines.
using LogSink = std::function<void(const QString& line)>;
void setLogSink(LogSink sink);
