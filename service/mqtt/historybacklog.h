#pragma once
#include "service/history/historyformat.h"
#include <QFile>
#include <QString>
#include <optional>

// Where a reading ends in the history: its month file and the byte after its line.
struct HistoryPosition {
    QString fileName;
    qint64 offset = 0;
    std::int64_t utcSeconds = 0; // the reading's, for the log
    friend bool operator==(const HistoryPosition&, const HistoryPosition&) = default;
};

// Walks the readings of a history folder from a position on, a line at a time, in the order
// they were written, across month files. It holds one line, never the backlog: a month of
// readings drains in constant memory. Outcome lines and damaged lines are passed over; a line
// still being written (no newline yet) waits for the next look.
class HistoryBacklog {
public:
    explicit HistoryBacklog(QString folder);

    // The end of what is there now: where a cursor starts when it has never been written.
    HistoryPosition end() const;
    void seek(const HistoryPosition& position);
    const HistoryPosition& position() const { return position_; }

    struct Entry {
        HistoryLine line;
        HistoryPosition end;
    };
    std::optional<Entry> next();

private:
    std::optional<QString> fileAfter(const QString& fileName) const;
    bool open();

    QString folder_;
    HistoryPosition position_;
    QFile file_;
};

// The cursor file: the last reading the broker acknowledged, under a key naming the broker and
// topics it was acknowledged for (another broker starts from the end of the history).
std::optional<HistoryPosition> readCursor(const QString& path, const QString& key);
bool writeCursor(const QString& path, const QString& key, const HistoryPosition& position);
