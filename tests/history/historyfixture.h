#pragma once
// What the history tests share: readings at chosen times, the log lines they cause, and a
// way to lose write permission on a folder that also holds for root.
#include "common/addlog.h"
#include "common/reading.h"
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <optional>
#ifndef Q_OS_WIN
#include "tests/support/ordinaryuser.h"
#include <sys/stat.h>
#include <unistd.h>
#endif

inline Reading readingAt(const QDateTime& utc, Count cpm, std::optional<quint32> rate = {},
                         std::optional<quint32> dose = {}) {
    Reading r;
    r.utc = utc;
    r.cpm = cpm;
    r.doseRateCentiMicroSvPerHour = rate;
    r.doseCentiMicroSv = dose;
    return r;
}

inline QDateTime utcAt(const char* iso) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return t;
}

struct CapturedLog {
    QStringList lines;
    CapturedLog() {
        setLogSink([this](const QString& line) { lines << line; });
    }
    ~CapturedLog() { setLogSink({}); }
    int containing(const QString& part) const {
        int n = 0;
        for (const QString& l : lines)
            n += l.contains(part);
        return n;
    }
};

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifndef Q_OS_WIN
// The folder becomes read-only and, for root, the effective user becomes `nobody`, until the
// end of the scope. Not on Windows: wine enforces no access rules and the tests run as root.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : path_(QFile::encodeName(folder)) {
        ::chmod(path_.constData(), 0555);
        user_.emplace();
    }
    ~ReadOnlyFolder() {
        user_.reset();
        ::chmod(path_.constData(), 0755);
    }
    bool active() const { return user_->active(); }

private:
    QByteArray path_;
    std::optional<AsOrdinaryUser> user_;
};
#endif
