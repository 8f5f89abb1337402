#include "service/history/historyfile.h"
#include "common/addlog.h"
#include "platform/files/ownfile.h"
#include <QDir>

HistoryFile::HistoryFile(QString folder) : folder_(std::move(folder)) {}

HistoryFile::~HistoryFile() = default;

bool HistoryFile::appendReading(const Reading& reading, Outcome outcome) {
    return append(reading.utc.toUTC().date(), readingLine(reading, outcome));
}

bool HistoryFile::appendOutcome(const QDateTime& readingUtc, Outcome outcome) {
    return append(readingUtc.toUTC().date(), outcomeLine(readingUtc, outcome));
}

bool HistoryFile::openFor(QDate month) {
    month = QDate(month.year(), month.month(), 1);
    if (file_.isOpen() && month_ == month)
        return true;
    file_.close();
    month_ = month;
    QDir().mkpath(folder_);
    if (!platform::openOwnFileForAppend(file_, QDir(folder_).filePath(historyFileName(month))))
        return false;
    QByteArray start;
    const qint64 size = file_.size();
    if (size == 0) {
        start = kHistoryHeader;
    } else if (file_.seek(size - 1)) {
        // A line cut short by a crash is ended, so the next one stays readable.
        char last = '\n';
        if (file_.getChar(&last) && last != '\n')
            start = "\n";
    }
    if (!start.isEmpty() && (file_.write(start) != start.size() || !file_.flush())) {
        file_.close();
        return false;
    }
    return true;
}

bool HistoryFile::append(QDate month, const QByteArray& line) {
    // Qt on Windows places an append-mode file at its end once, at opening: the lines another
    // program added since would be overwritten.
    const bool atEnd = !file_.isOpen() || month_ != QDate(month.year(), month.month(), 1) ||
                       file_.seek(file_.size());
    if (!atEnd || !openFor(month) || file_.write(line) != line.size() || !file_.flush()) {
        failed(file_.fileName());
        // Opened again at the next line: the folder or the disk may have come back.
        file_.close();
        return false;
    }
    failureLogged_ = false;
    return true;
}

void HistoryFile::failed(const QString& path) {
    if (failureLogged_)
        return;
    failureLogged_ = true;
    addLog(QStringLiteral("[ERROR] Unable to write the history to ") +
           QDir::toNativeSeparators(path));
}
