#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

// The file operations behind IniFile: a whole-file read and a durable whole-file replace.
namespace platform::inifilestore {

// The largest settings file read or written. Anything bigger is no settings file of ours
// (a log pointed at by mistake, a device), and reading it whole at every keystroke would cost
// far more than the keystroke.
inline constexpr qsizetype kMaxFileBytes = 1024 * 1024;

enum class ReadOutcome { Read, Missing, Unreadable };

// Only a regular file of at most kMaxFileBytes is read; anything else (a folder, a FIFO, a
// device, a bigger file) is Unreadable, at once, without waiting on it. A symbolic link is read
// as its target.
ReadOutcome readAll(const QString& path, QByteArray& bytes);

// The file holds exactly `bytes` on disk when this returns. A file or folder the user may not
// write raises SettingsWriteError; a read-only file is never replaced. Through a symbolic link
// the link's target is replaced and the link stays. A write that cannot complete (a full disk,
// a file-size limit) leaves the file as it was and no temp file behind.
void replaceAll(const QString& path, const QByteArray& bytes);

// Held by one write from its read to its replace, so that two programs writing the same file
// take turns and neither loses the other's change. It only holds off writers that take it too.
// Waits a few seconds at most; a lock that is not given up by then raises SettingsWriteError.
class UpdateLock {
public:
    explicit UpdateLock(const QString& path);
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

private:
    std::intptr_t handle_ = -1; // the system's lock; -1 when none could be taken
};

// Called after the new content is on disk beside the file and before it replaces the file.
// Lets a test stop the program at the one moment a half-done write could show.
void setBeforeReplaceHook(void (*hook)());

} // namespace platform::inifilestore
