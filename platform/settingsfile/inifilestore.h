#pragma once
#include <QByteArray>
#include <QString>

// The file operations behind IniFile: a whole-file read and a durable whole-file replace.
namespace platform::inifilestore {

enum class ReadOutcome { Read, Missing, Unreadable };

ReadOutcome readAll(const QString& path, QByteArray& bytes);

// The file holds exactly `bytes` on disk when this returns. A file or folder the user may not
// write raises SettingsWriteError; a read-only file is never replaced.
void replaceAll(const QString& path, const QByteArray& bytes);

// Called after the new content is on disk beside the file and before it replaces the file.
// Lets a test stop the program at the one moment a half-done write could show.
void setBeforeReplaceHook(void (*hook)());

} // namespace platform::inifilestore
