#pragma once
#include <QFile>
#include <QString>

namespace platform {

// The per-user folder of what the program keeps about its own running (the log):
// $XDG_STATE_HOME/halvex-radex (~/.local/state/halvex-radex) on Linux,
// %LOCALAPPDATA%\halvex-radex on Windows.
QString stateFolder();

// The whole log on disk, in halvex-radex.log and the older halvex-radex.log.1, .2, …: each
// line is written and flushed as it comes, so a crash loses nothing. When a line would take
// the file past its size, the files move up by one and the oldest is removed, which bounds
// the total to files × fileBytes (a single longer line is written whole). A line that cannot
// be written is cut back out, so a later line never continues a half-written one.
struct LogFileLimits {
    qint64 fileBytes = 2 * 1024 * 1024;
    int files = 5; // the one written and the older ones kept
};

class LogFile {
public:
    using Limits = LogFileLimits;

    explicit LogFile(QString folder, Limits limits = {});
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    QString folder() const { return folder_; }
    QString path(int age = 0) const; // age 0 is the file written now

    // Writes one line. Empty when written, and also while the failure it last reported lasts;
    // otherwise why the line was not written, once for each stretch of failing writes.
    QString append(const QString& line);

private:
    QString failed(const QString& why);
    QString open(); // empty when the file is open, else why not
    void rotate();

    QString folder_;
    Limits limits_;
    QFile file_;
    qint64 size_ = 0;
    bool failing_ = false;
};

} // namespace platform
