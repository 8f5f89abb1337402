#include "service/mqtt/historybacklog.h"
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

HistoryBacklog::HistoryBacklog(QString folder) : folder_(std::move(folder)) {}

std::optional<QString> HistoryBacklog::fileAfter(const QString& fileName) const {
    const std::optional<QDate> after =
        fileName.isEmpty() ? std::nullopt : historyFileMonth(fileName);
    std::optional<QDate> best;
    QString bestName;
    const QStringList names =
        QDir(folder_).entryList({QStringLiteral("history-*.csv")}, QDir::Files);
    for (const QString& name : names) {
        const std::optional<QDate> month = historyFileMonth(name);
        if (!month || (after && *month <= *after))
            continue;
        if (!best || *month < *best) {
            best = month;
            bestName = name;
        }
    }
    if (!best)
        return std::nullopt;
    return bestName;
}

HistoryPosition HistoryBacklog::end() const {
    HistoryPosition last;
    QString name;
    while (const std::optional<QString> next = fileAfter(name))
        name = *next;
    if (name.isEmpty())
        return last;
    last.fileName = name;
    last.offset = QFileInfo(QDir(folder_).filePath(name)).size();
    return last;
}

void HistoryBacklog::seek(const HistoryPosition& position) {
    position_ = position;
    file_.close();
}

bool HistoryBacklog::open() {
    if (file_.isOpen())
        return true;
    if (position_.fileName.isEmpty())
        return false;
    file_.setFileName(QDir(folder_).filePath(position_.fileName));
    if (!file_.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than the cursor was replaced: read it from its start.
    if (file_.size() < position_.offset)
        position_.offset = 0;
    return file_.seek(position_.offset);
}

std::optional<HistoryBacklog::Entry> HistoryBacklog::next() {
    char buffer[512];
    for (;;) {
        if (position_.fileName.isEmpty()) {
            const std::optional<QString> first = fileAfter(QString());
            if (!first)
                return std::nullopt;
            position_ = {*first, 0, 0};
        }
        if (open()) {
            const qint64 n = file_.readLine(buffer, sizeof buffer);
            if (n > 0 && buffer[n - 1] == '\n') {
                position_.offset += n;
                HistoryLine line;
                if (!parseHistoryLine(buffer, buffer + n - 1, line) || line.isOutcomeOnly)
                    continue;
                position_.utcSeconds = line.utcSeconds;
                return Entry{line, position_};
            }
            if (n == qint64(sizeof buffer) - 1) {
                // Longer than any reading's line: skip it to its end.
                position_.offset += n;
                while (file_.readLine(buffer, sizeof buffer) > 0) {
                    position_.offset += qstrlen(buffer);
                    if (buffer[qstrlen(buffer) - 1] == '\n')
                        break;
                }
                continue;
            }
            // At the end, perhaps inside a line still being written: look again from here.
            file_.seek(position_.offset);
        }
        const std::optional<QString> later = fileAfter(position_.fileName);
        if (!later)
            return std::nullopt;
        // Anything the older file still gets is past: the writer appends to the reading's month.
        seek({*later, 0, position_.utcSeconds});
    }
}

std::optional<HistoryPosition> readCursor(const QString& path, const QString& key) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = f.read(4096).split('\n');
    if (lines.size() < 4 || QString::fromUtf8(lines[0]) != key)
        return std::nullopt;
    bool okOffset = false, okUtc = false;
    HistoryPosition p;
    p.fileName = QString::fromUtf8(lines[1]);
    p.offset = lines[2].toLongLong(&okOffset);
    p.utcSeconds = lines[3].toLongLong(&okUtc);
    if (!okOffset || !okUtc || !historyFileMonth(p.fileName))
        return std::nullopt;
    return p;
}

bool writeCursor(const QString& path, const QString& key, const HistoryPosition& position) {
    QSaveFile f(path);
    // The cursor is rewritten at every acknowledgement; a lost write only resends a few readings.
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(key.toUtf8() + '\n' + position.fileName.toUtf8() + '\n' +
            QByteArray::number(position.offset) + '\n' +
            QByteArray::number(position.utcSeconds) + '\n');
    return f.commit();
}
