#include "service/mqtt/historybacklog.h"
#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

HistoryBacklog::HistoryBacklog(QString folder) : folder_(std::move(folder)) {}

std::optional<QString> HistoryBacklog::fileAfter(const QString& fileName) const {
    const std::optional<QDate> after =
        fileName.isEmpty() ? std::nullopt : historyFileMonth(fileName);
    std::optional<QDate> best;
    QString bestName;
    // Asked at every reading once the walk is at the end: the folder's names straight from the
    // system, without Qt's filters and sorting.
    DIR* folder = ::opendir(QFile::encodeName(folder_).constData());
    if (!folder)
        return std::nullopt;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, "history-", 8) != 0)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        const std::optional<QDate> month = historyFileMonth(name);
        if (!month || (after && *month <= *after))
            continue;
        if (!best || *month < *best) {
            best = month;
            bestName = name;
        }
    }
    ::closedir(folder);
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
    const QList<QByteArray> lines = f.read(4096).split('\n'); // the padding after the last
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
    // One record at the file's start, padded to a fixed length and written by one call in
    // place: rewritten at every acknowledgement, it costs a single write, and the record never
    // spans pages, so it is never seen half old, half new.
    QByteArray record = key.toUtf8() + '\n' + position.fileName.toUtf8() + '\n' +
                        QByteArray::number(position.offset) + '\n' +
                        QByteArray::number(position.utcSeconds) + '\n';
    if (record.size() > 1024)
        return false;
    record.append(1024 - record.size(), ' ');
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, record.constData(), size_t(record.size()), 0) == record.size();
    ::close(fd);
    return ok;
}
