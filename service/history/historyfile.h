#pragma once
#include "common/reading.h"
#include "service/history/historyformat.h"
#include <QFile>
#include <QString>
#include <memory>

// The history as it is written: append-only CSV, one file per UTC month in one folder, a
// header line at the top of each, every line handed to the system as soon as it is written.
// A write that fails is logged once (again only after a write succeeded) and never throws.
class HistoryFile {
public:
    explicit HistoryFile(QString folder);
    ~HistoryFile();

    const QString& folder() const { return folder_; }
    bool appendReading(const Reading& reading, Outcome outcome);
    // The outcome of a reading written as Submitted, in the file of that reading's month.
    bool appendOutcome(const QDateTime& readingUtc, Outcome outcome);

private:
    bool append(QDate month, const QByteArray& line);
    bool openFor(QDate month);
    void failed(const QString& path);

    QString folder_;
    QFile file_;
    QDate month_;
    bool failureLogged_ = false;
};
